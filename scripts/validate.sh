#!/usr/bin/env bash
# The model against independent references: regenerates the figures in
# docs/validation/ (or OUT) through the Python module, prints one line per
# check with its figure of merit, and exits 1 when a check falls outside its
# bound. Needs the build of the README's commands (build/python); installs
# nothing. Usage: scripts/validate.sh [OUT]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
out="${1:-$root/docs/validation}"
build="${NLAYERED_BUILD:-$root/build}"
# Debian's interpreter sees Debian's numpy and matplotlib; a version manager's
# python3 earlier on PATH does not.
python="${NLAYERED_PYTHON:-/usr/bin/python3}"
if ! ls "$build"/python/nlayered/_core*.so >/dev/null 2>&1; then
  echo "No Python module in $build/python: build it first with scripts/test.sh (or scripts/run.sh)." >&2
  exit 2
fi
map_tool="$build/tests/nlayered-backtransform-map"
if [ ! -x "$map_tool" ]; then
  echo "No $map_tool: build it first with scripts/test.sh (or make nlayered-backtransform-map in $build)." >&2
  exit 2
fi
PYTHONPATH="$build/python${PYTHONPATH:+:$PYTHONPATH}" MPLBACKEND=Agg "$python" "$here/validate.py" --out "$out" \
  --map-tool "$map_tool"
