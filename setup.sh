#!/usr/bin/env bash
# Sets up a fresh machine for development: the system libraries the native engine links against,
# then the package with its test extras, then runs the demo on the bundled sample data. A user who
# only wants the library runs `pip install .` after installing the same system libraries.
set -euo pipefail
cd "$(dirname "$0")"

packages=(g++ cmake libdeflate-dev libisal-dev libzstd-dev libbz2-dev liblzma-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
step() { printf '\n==> %s\n' "$*"; }

step "system libraries: ${packages[*]}"
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

step "pip"
python3 -m pip install --quiet --upgrade pip
# --verbose passes the native build's own progress through: CMake's configuration, then one line
# per compiled file. The build takes one to two minutes on two cores; it leaves the engine library
# under build/, which the test suite's native check programs link against instead of compiling the
# engine again.
step "building and installing velora_parser with its test tools"
python3 -m pip install --verbose ".[test]"
step "demo on the bundled samples"
python3 examples/demo.py
