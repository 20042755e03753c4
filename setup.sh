#!/usr/bin/env bash
# Sets up a fresh machine: the system libraries the native engine links against, then the package
# with its test extras, then runs the demo on the bundled sample data.
set -euo pipefail
cd "$(dirname "$0")"

packages=(g++ cmake libdeflate-dev libzstd-dev libbz2-dev liblzma-dev zlib1g-dev)
missing=()
for p in "${packages[@]}"; do
  dpkg -s "$p" >/dev/null 2>&1 || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${missing[@]}"
fi

python3 -m pip install --quiet --upgrade pip
python3 -m pip install --quiet ".[test]"
python3 examples/demo.py
