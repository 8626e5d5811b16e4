#!/usr/bin/env bash
# Whole processes side by side, as a script that starts the runner once per
# parameter set pays for them: start-up alone (--help), a run of one distance,
# the two-layer example (59 distances) and a 2,000-distance run, each beside a
# process that makes only that run's J0 calls on all cores (the floor).
# The two of a pair take turns, so that both meet the same noise of a shared
# machine; median wall time of 31 starts each. Usage: scripts/process-bench.sh
# (after a build into build/).
set -euo pipefail
root="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
batch="$root/build/nlayered-batch"
floor="$root/build/bench/nlayered-j0-floor"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT

elapsed_us() {  # command...
    local start end
    start=$(date +%s%N)
    "$@" >/dev/null
    end=$(date +%s%N)
    echo $(( (end - start) / 1000 ))
}

median_ms() {  # microsecond figures on standard input
    sort -n | awk '{ t[NR] = $1 } END { printf "%.1f", t[int((NR + 1) / 2)] / 1000 }'
}

layers="$(head -n 9 "$root/examples/two-layer/input.dat")"
mkdir -p "$work/one" "$work/example" "$work/long"
printf '%s\n1\n1\n1\n' "$layers" > "$work/one/input.dat"
cp "$root/examples/two-layer/input.dat" "$work/example/input.dat"
printf '%s\n29.985\n0\n0.015\n' "$layers" > "$work/long/input.dat"

printf '%-28s %10s %10s %8s\n' "process" "run [ms]" "floor [ms]" "ratio"
help=$(for _ in $(seq 21); do elapsed_us "$batch" --help; done | median_ms)
printf '%-28s %10s %10s %8s\n' "nlayered-batch --help" "$help" "-" "-"
for case in one example long; do
    : > "$work/run.us"
    : > "$work/floor.us"
    for _ in $(seq 31); do
        (cd "$work/$case" && elapsed_us "$batch") >> "$work/run.us"
        elapsed_us "$floor" "$work/$case" >> "$work/floor.us"
    done
    run=$(median_ms < "$work/run.us")
    base=$(median_ms < "$work/floor.us")
    printf '%-28s %10s %10s %8s\n' "$case ($(wc -l < "$work/$case/reflectance.dat") distances)" "$run" "$base" \
        "$(awk -v a="$run" -v b="$base" 'BEGIN { printf "%.2f", a / b }')"
done
