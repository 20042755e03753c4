#!/usr/bin/env bash
# Incremental developer build without pip: builds the extension into BUILD_DIR and lays out an
# importable package in BUILD_DIR/pkg. Use it as:
#   tools/dev_build.sh build-dev && PYTHONPATH=build-dev/pkg python -m pytest
# Pass -DVELORA_SANITIZE=ON after the directory for an ASan/UBSan build.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${1:-build-dev}
shift || true
mkdir -p "$build"
build=$(cd "$build" && pwd)
if [ ! -f "$build/build.ninja" ]; then
  cmake -S "$root" -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=${BUILD_TYPE:-Release} \
    -DPython_EXECUTABLE="$(command -v python3)" "$@" >/dev/null
fi
cmake --build "$build"
pkg="$build/pkg/velora_parser"
mkdir -p "$pkg"
for f in "$root"/python/velora_parser/*; do ln -sf "$f" "$pkg/"; done
ln -sf "$build"/_core*.so "$pkg/"
# Package metadata, so that velora_parser.__version__ reads the project's version here too.
version=$(sed -n 's/^version = "\(.*\)"$/\1/p' "$root/pyproject.toml" | head -n 1)
rm -rf "$build"/pkg/velora_parser-*.dist-info
mkdir -p "$build/pkg/velora_parser-$version.dist-info"
printf 'Metadata-Version: 2.1\nName: velora_parser\nVersion: %s\n' "$version" \
  >"$build/pkg/velora_parser-$version.dist-info/METADATA"
