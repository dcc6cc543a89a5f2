#!/usr/bin/env bash
# Builds the libFuzzer harness with clang under AddressSanitizer and UBSan, replays
# every kept crasher, then fuzzes from the seed corpus for SECONDS (default 120).
# Any finding fails the run; its input is left in build/fuzz/findings/.
#   ./scripts/fuzz.sh [SECONDS] [extra libFuzzer options]
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-120}"
shift || true
./scripts/install-deps.sh
root=$(pwd)
build="$root/build/fuzz"
flags="-fsanitize=fuzzer-no-link"
cmake -S . -B "$build" -DCMAKE_C_COMPILER=clang-14 -DCMAKE_CXX_COMPILER=clang++-14 \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo -DVELOCITRAK_WERROR=ON -DVELOCITRAK_FUZZ=ON \
    -DVELOCITRAK_BENCHMARKS=OFF -DVELOCITRAK_SANITIZE=address,undefined \
    -DVELOCITRAK_LUAJIT_DIR="$root/build/luajit" \
    -DCMAKE_C_FLAGS="$flags" -DCMAKE_CXX_FLAGS="$flags" \
    -DCMAKE_EXE_LINKER_FLAGS=-shared-libasan -DCMAKE_SHARED_LINKER_FLAGS=-shared-libasan >/dev/null
cmake --build "$build" -j "$(nproc)" --target velocitrak_fuzz

fuzzer="$build/tests/fuzz/velocitrak_fuzz"
# The module shares the harness's ASan runtime, which must be the first library loaded.
runtime="$(clang-14 -print-runtime-dir)"
export LD_LIBRARY_PATH="$runtime${LD_LIBRARY_PATH:+:$LD_LIBRARY_PATH}"
run_fuzzer() { LD_PRELOAD="$runtime/libclang_rt.asan-x86_64.so" "$fuzzer" "$@"; }
. scripts/sanitizer-options.sh
ASAN_OPTIONS="$ASAN_OPTIONS:handle_abort=1"   # libFuzzer keeps the input of an abort
mkdir -p "$build/findings" "$build/corpus"
cp -n tests/fuzz/corpus/* "$build/corpus/"

crashers=(tests/fuzz/crashers/*)
if [ -e "${crashers[0]}" ]; then
  echo "fuzz: replaying ${#crashers[@]} kept crasher(s)"
  run_fuzzer -runs=1 "${crashers[@]}"
fi
echo "fuzz: ${seconds}s from the seed corpus"
run_fuzzer -max_total_time="$seconds" -timeout=30 -max_len=512 -print_final_stats=1 \
    -artifact_prefix="$build/findings/" "$@" "$build/corpus" tests/fuzz/corpus
