#!/usr/bin/env bash
# Installs what is missing (once), builds with optimisation into build/ and
# opens the window with DIR as its working directory: "Start!" reads DIR/input.dat
# and writes DIR/reflectance.dat. Without a display it computes DIR once with
# the headless runner instead.
# Usage: scripts/run.sh [DIR]   (default: examples/two-layer)
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"

if [ $# -gt 1 ]; then
  echo "Usage: scripts/run.sh [DIR]" >&2
  exit 2
fi
dir="${1:-$root/examples/two-layer}"
if [ ! -d "$dir" ]; then
  echo "No such directory: $dir" >&2
  exit 2
fi
dir="$(cd "$dir" && pwd)"
[ -f "$dir/input.dat" ] || echo "Note: $dir has no input.dat yet; a run there will report \"Datei nicht gefunden.\""

"$here/install-deps.sh"
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release --log-level=WARNING
cmake --build "$root/build" -j "$(nproc)" --target nlayered nlayered-batch

if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
  echo "No display (DISPLAY and WAYLAND_DISPLAY are empty), so no window: computing $dir/input.dat once without it."
  cd "$dir"
  if ! "$root/build/nlayered-batch"; then
    echo "The computation failed with the message above." >&2
    exit 1
  fi
  echo "Done: the result is in $dir/reflectance.dat ($(wc -l < reflectance.dat) distances)."
  exit 0
fi

echo "Opening the window in $dir: each press of \"Start!\" reads input.dat there, draws the next curve and rewrites reflectance.dat."
cd "$dir"
exec "$root/build/nlayered"
