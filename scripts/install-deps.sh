#!/usr/bin/env bash
# Installs the Debian packages that building, testing and running need, and
# those named as arguments (scripts/fuzz.sh adds clang's). Skips apt altogether
# when every package is present, so a repeated run needs no network.
set -euo pipefail
packages=(
  build-essential cmake pkg-config
  libgtest-dev libbenchmark-dev libalglib-dev
  qt6-base-dev qt6-charts-dev qt6-svg-dev libqt6opengl6-dev libgl-dev
  fonts-liberation xvfb xauth util-linux
  pybind11-dev python3-dev python3-numpy python3-scipy python3-pytest python3-distributed python3-matplotlib
  octave liboctave-dev octave-optim
  python3-venv python3-pip python3-setuptools python3-wheel python3-mypy
  "$@"
)
missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0
echo "Installing: ${missing[*]}"
sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
