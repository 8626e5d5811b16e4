#!/usr/bin/env bash
# Installs nlayered from the source tree into a throwaway virtual environment as
# the README tells a user to (pip install --no-build-isolation . in a venv made
# with --system-site-packages, so that Debian's numpy and scipy are seen), then
# runs the module's tests (but the slowest files, see below) against the
# installed package from a directory outside the source tree. Fails if the install leaves files in the source tree.
# Exits with 77 (CTest: skipped) where Debian's python3-venv, python3-pip,
# python3-setuptools or python3-wheel is missing.
# Usage: tests/python/installed.sh SOURCE_DIR [PYTHON] [PYTEST_ARGUMENTS...]
set -euo pipefail
source_dir="$(cd "$1" && pwd)"
python="${2:-/usr/bin/python3}"
shift $(( $# < 2 ? $# : 2 ))
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
skip() { echo "Skipped: $*"; exit 77; }

# Whatever the caller's PYTHONPATH names (build/python, say) must not stand in
# for the installed package.
unset PYTHONPATH
export PYTHONDONTWRITEBYTECODE=1 PIP_DISABLE_PIP_VERSION_CHECK=1

if ! "$python" -m venv --system-site-packages "$work/venv" > "$work/venv.log" 2>&1; then
  cat "$work/venv.log"
  skip "$python -m venv cannot make a virtual environment with pip (Debian: python3-venv)"
fi
venv_python="$work/venv/bin/python"
"$venv_python" -m pip --version > /dev/null 2>&1 || skip "no pip in the virtual environment (Debian: python3-pip)"
"$venv_python" -c 'import setuptools, wheel' 2> /dev/null ||
  skip "the build needs setuptools and wheel (Debian: python3-setuptools python3-wheel)"

# The project's own build directories (/build*/) are left out, since CTest and
# other builds write there meanwhile, but for what setuptools would put there
# by default.
listing() {
  (cd "$source_dir" &&
    { find . \( -path ./.git -o -path './build*' \) -prune -o -print
      find . -maxdepth 2 -path './build*/*' \( -name 'lib.*' -o -name 'temp.*' -o -name 'bdist.*' \); } |
    LC_ALL=C sort)
}
before="$(listing)"
start=$SECONDS
# --no-index: the dependencies come from Debian, never from a package index.
(cd "$source_dir" && "$venv_python" -m pip install --no-build-isolation --no-index .)
echo "pip install took $(( SECONDS - start )) s"
left="$(LC_ALL=C comm -13 <(echo "$before") <(listing))"
if [ -n "$left" ]; then
  echo "The install left files in the source tree:"
  echo "$left"
  exit 1
fi

mkdir "$work/elsewhere"
cd "$work/elsewhere"
# The package is imported before pytest, from the environment and checked to
# be the installed one, so that the tests use it whatever their sys.path holds.
# A file, not standard input: Dask's worker processes import the main module
# again, by its path.
cat > run.py <<'EOF'
import pathlib
import sys

import nlayered
import pytest

if __name__ == "__main__":
    venv = pathlib.Path(sys.argv[1]).resolve()
    where = pathlib.Path(nlayered._core.__file__).resolve()
    if venv not in where.parents:
        sys.exit(f"nlayered was imported from {where}, not from the environment in {venv}")
    print(f"Testing the installed package in {where.parent}")
    sys.exit(pytest.main(["-q", "-p", "no:cacheprovider", *sys.argv[2:]]))
EOF
# Every module of the package, its stubs, the Dask path and the runner's files
# are tried here; the fits, the examples and the interrupts, the suite's
# slowest files, compute with the same installed code and run against the
# build tree in the "python" entry.
"$venv_python" run.py "$work/venv" "$source_dir/tests/python" \
  --ignore="$source_dir/tests/python/test_fit.py" --ignore="$source_dir/tests/python/test_fit_domains.py" \
  --ignore="$source_dir/tests/python/test_examples.py" --ignore="$source_dir/tests/python/test_interrupt.py" "$@"
