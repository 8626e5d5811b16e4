#!/usr/bin/env bash
# The Octave package as a user installs it: the build's folder copied to a
# fresh place and put on the path with addpath alone, tested from a working
# folder outside the source tree against the Python module's values.
# Usage: run.sh OCTAVE BUILD-DIR SOURCE-DIR PYTHON
set -euo pipefail
octave="$1" build="$2" source="$3" python="$4"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
cp -r "$build/matlab" "$work/install"
mkdir "$work/files" "$work/run"
cp -r "$source/examples/two-layer" "$work/files/"
PYTHONPATH="$build/python" PYTHONDONTWRITEBYTECODE=1 \
  "$python" "$source/tests/octave/reference.py" "$work/files/reference.mat" "$work/files"
cp "$source/tests/octave/nlayered_test.m" "$work/run/"
cd "$work/run"
export NLAYERED_OCTAVE_FILES="$work/files" NLAYERED_OCTAVE_INSTALL="$work/install"
# test() returns whether every block passed; its log names those that did not.
"$octave" --no-gui --norc --quiet --no-window-system --eval "
  addpath('$work/install');
  [ok, total] = test('nlayered_test', 'quiet', stdout);
  printf('%d of %d passed\n', ok, total);
  exit(ok != total);"
