#!/usr/bin/env bash
# Installs what the build needs (once), builds with optimisation into build/ and
# runs every test. With --sanitize, builds instead into build-asan/ with
# AddressSanitizer and UndefinedBehaviorSanitizer and runs every test there.
# Usage: scripts/test.sh [--sanitize]
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(dirname "$here")"
"$here/install-deps.sh"
if [ "${1:-}" = "--sanitize" ]; then
  # Float-to-integer overflow is not part of gcc's "undefined"; division by
  # zero stays out: the model raises it on purpose and reads the status flags.
  sanitizers="-fsanitize=address,undefined,float-cast-overflow"
  # The Python module and the Octave gateway stay out: an instrumented
  # extension cannot be loaded into its interpreter without preloading the
  # sanitizers' runtime.
  cmake -S "$root" -B "$root/build-asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DNLAYERED_BUILD_BENCH=OFF \
    -DNLAYERED_BUILD_PYTHON=OFF -DNLAYERED_BUILD_OCTAVE=OFF \
    -DCMAKE_CXX_FLAGS="$sanitizers -fno-sanitize-recover=all -fno-omit-frame-pointer" \
    -DCMAKE_EXE_LINKER_FLAGS="$sanitizers"
  cmake --build "$root/build-asan" -j "$(nproc)"
  cd "$root/build-asan"
  export UBSAN_OPTIONS="print_stacktrace=1"
  # The time domain's two accuracy tables and the head's early edge invert hundreds of transforms each
  # (20 s in the release build, minutes here); the paths they take run here in
  # the suite's smaller cases as well, and the tables run in the release build.
  ctest --output-on-failure -j "$(nproc)" \
    -E '^TimeDomain\.(HalfSpaceFollowsTheClosedFormAndItsErrorEstimate|LayeredCurvesAddUpToTheSteadyStateAndTheMeanTime|TheHeadsRisingEdgeFromTheFirstInstant)$'
  exit
fi
cmake -S "$root" -B "$root/build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$root/build" -j "$(nproc)"
cd "$root/build"
ctest --output-on-failure -j "$(nproc)"
