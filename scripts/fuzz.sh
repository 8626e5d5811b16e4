#!/usr/bin/env bash
# Builds the fuzz targets with clang, AddressSanitizer and UndefinedBehaviorSanitizer
# into build-fuzz/ and runs each for a bounded time, starting from the inputs
# kept in tests/corpus. New inputs it finds go to build-fuzz/corpus/<target>,
# a crashing one to build-fuzz/artifacts/; replay one with
#   build-fuzz/fuzz/<target> <file>
# Usage: scripts/fuzz.sh [SECONDS]   (each target; default 60)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
seconds="${1:-60}"
"$here/install-deps.sh" clang libclang-rt-14-dev
build="$root/build-fuzz"
cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_CXX_COMPILER=clang++ \
  -DNLAYERED_BUILD_FUZZ=ON -DNLAYERED_BUILD_APP=OFF -DNLAYERED_BUILD_TESTS=OFF -DNLAYERED_BUILD_BENCH=OFF \
  -DNLAYERED_BUILD_PYTHON=OFF
cmake --build "$build" -j 2 --target fuzz_input fuzz_run
mkdir -p "$build/artifacts"
export ASAN_OPTIONS="${ASAN_OPTIONS:-abort_on_error=1}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-print_stacktrace=1}"
for target in fuzz_input fuzz_run; do
  mkdir -p "$build/corpus/$target"
  echo "== $target for ${seconds} s"
  # -timeout: one input may take a second at most even with the largest N the
  # reader accepts; a longer one is a hang and a finding.
  "$build/fuzz/$target" -max_total_time="$seconds" -timeout=10 -rss_limit_mb=2048 -max_len=4096 \
    -dict="$root/fuzz/input.dict" -artifact_prefix="$build/artifacts/$target-" -print_final_stats=1 \
    "$build/corpus/$target" "$root/tests/corpus"
done
echo "fuzzing clean"
