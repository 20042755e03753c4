#!/usr/bin/env bash
# The hardening passes: the whole suite again on a build with AddressSanitizer and UBSan, then each
# fuzz target for a short, fixed time (tests/fuzz/run.sh runs them longer for a developer).
# Run after ./setup.sh, from anywhere.
set -euo pipefail
cd "$(dirname "$0")/.."

# The tools of the two passes: Ninja for the developer build, clang 16 with libFuzzer.
need=()
for p in clang-16 libclang-rt-16-dev; do dpkg -s "$p" >/dev/null 2>&1 || need+=("$p"); done
if [ ${#need[@]} -gt 0 ]; then
  sudo=""
  [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq "${need[@]}"
fi
command -v ninja >/dev/null || python3 -m pip install --quiet ninja

tools/dev_build.sh build-asan -DVELORA_SANITIZE=ON
LD_PRELOAD="$(g++ -print-file-name=libasan.so) $(g++ -print-file-name=libubsan.so)" \
  ASAN_OPTIONS=detect_leaks=0 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  VELORA_SANITIZE=1 PYTHONPATH=build-asan/pkg python3 -m pytest -q -p no:cacheprovider

FUZZ_SEED=1 tests/fuzz/run.sh 25
