#!/usr/bin/env bash
# Builds the fuzz targets (libFuzzer with AddressSanitizer and UBSan, clang 16 from Debian) and runs
# each for a fixed time, seeded from the test suite's fixtures and cases.
#
#   tests/fuzz/run.sh                 every target for 30 s
#   tests/fuzz/run.sh 3600 zip_fuzz   one target for an hour
#
# Inputs that found new paths are kept in build-fuzz/corpus/TARGET and reused by the next run. A
# crash stops the run with a non-zero status and leaves the input in build-fuzz/crashes/; such an
# input becomes a case of the normal test suite.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
secs=${1:-30}
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(csv_fuzz zip_fuzz zip_write_fuzz xml_fuzz gtfs_zip_fuzz gtfs_csv_fuzz txc_fuzz batch_fuzz schedule_fuzz)
cxx=${FUZZ_CXX:-clang++-16}
out=${FUZZ_DIR:-$root/build-fuzz}
mkdir -p "$out/obj" "$out/crashes"

# clang 16 implements what libstdc++ 12's <expected> needs but announces an older concepts level.
flags=(-std=c++2b -U__cpp_concepts -D__cpp_concepts=202002L -O1 -g -fno-omit-frame-pointer
       -fsanitize=fuzzer-no-link,address,undefined -fno-sanitize-recover=undefined
       -Wno-builtin-macro-redefined -I "$root/src")
export cxx out
export flags_line="${flags[*]}"

# The engine's objects, compiled on both cores; a source, a header or this script newer than the
# library rebuilds it.
lib="$out/libengine.a"
engine=(core io gtfs feed txc stops convert schedule)
if [ ! -f "$lib" ] || [ -n "$(find "${engine[@]/#/$root/src/}" "$root/tests/fuzz/run.sh" -newer "$lib" -print -quit)" ]; then
  rm -f "$out"/obj/*.o
  for d in "${engine[@]}"; do ls "$root/src/$d"/*.cpp; done | xargs -P "$(nproc)" -I{} sh -c \
    'f={}; d=$(basename "$(dirname "$f")"); $cxx $flags_line -c "$f" -o "$out/obj/${d}_$(basename "$f" .cpp).o"'
  rm -f "$lib"
  ar rcs "$lib" "$out"/obj/*.o
fi

python3 "$root/tests/fuzz/make_seeds.py" "$out/seeds"
# FUZZ_SEED fixes libFuzzer's random seed, so that a run can be repeated (CI sets it).
seed=()
[ -z "${FUZZ_SEED:-}" ] || seed=(-seed="$FUZZ_SEED")
for t in "${targets[@]}"; do
  "$cxx" "${flags[@]}" -fsanitize=fuzzer "$root/tests/fuzz/$t.cpp" "$lib" \
    -ldeflate -lisal -lzstd -lbz2 -llzma -o "$out/$t"
  mkdir -p "$out/corpus/$t"
  echo "== $t: ${secs}s"
  set +e
  "$out/$t" -max_total_time="$secs" -timeout=20 -rss_limit_mb=2048 -max_len=1048576 "${seed[@]}" \
    -print_final_stats=1 -artifact_prefix="$out/crashes/$t-" "$out/corpus/$t" "$out/seeds/$t" \
    >"$out/$t.log" 2>&1
  status=$?
  set -e
  grep -E "stat::number_of_executed_units|Done [0-9]+ runs" "$out/$t.log" || true
  if [ "$status" -ne 0 ]; then
    tail -60 "$out/$t.log"
    exit "$status"
  fi
done
