#!/usr/bin/env bash
# Builds target_bench for each target named (default: all four) in that target's
# build directory, as test-target.sh configures it, and runs it where the target
# runs (the Windows ones under Wine), writing OUTDIR/target_bench-TARGET.txt:
#   bench-targets.sh [OUTDIR [TARGET...]]     (default OUTDIR: bench-results)
# Run test-target.sh TARGET once first, so the target's LuaJITs and GoogleTest exist.
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-bench-results}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || targets=(linux64 linux win32 win64)
mkdir -p "$out"
for target in "${targets[@]}"; do
  case "$target" in
    linux64) build=build/default; cmake --preset default >/dev/null ;;
    linux | win32 | win64) build="build/$target"
      [ -f "$build/CMakeCache.txt" ] || { echo "bench-targets: run ./scripts/test-target.sh $target first" >&2; exit 1; } ;;
    *) echo "bench-targets: unknown target $target" >&2; exit 2 ;;
  esac
  cmake --build "$build" -j "$(nproc)" --target target_bench >/dev/null
  echo "target_bench: $target"
  case "$target" in
    win32 | win64)
      export WINEPREFIX="$PWD/$build/wine" WINEARCH="$target" WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
      wine "$build/target_bench.exe" 2>&1 | tr -d '\r' | tee "$out/target_bench-$target.txt"
      wineserver -k 2>/dev/null || true ;;
    *) "$build/target_bench" | tee "$out/target_bench-$target.txt" ;;
  esac
done
