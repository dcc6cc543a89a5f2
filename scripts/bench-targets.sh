#!/usr/bin/env bash
# Builds target_bench for each target named (default: every row of the targets
# table, scripts/targets) in that target's build directory, as test-target.sh
# configures it, and runs it where the target runs (under Wine when the table says
# so), writing OUTDIR/target_bench-TARGET.txt:
#   bench-targets.sh [OUTDIR [TARGET...]]     (default OUTDIR: bench-results)
# Run test-target.sh TARGET once first, so the target's LuaJITs and GoogleTest exist.
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/targets.sh
out="${1:-bench-results}"
shift || true
targets=("$@")
[ ${#targets[@]} -gt 0 ] || mapfile -t targets < <(target_names)
mkdir -p "$out"
for target in "${targets[@]}"; do
  target_row "$target" || { echo "bench-targets: unknown target $target" >&2; exit 2; }
  build=$target_build
  if [ "$target_toolchain" = - ]; then
    cmake --preset default >/dev/null
  else
    [ -f "$build/CMakeCache.txt" ] || { echo "bench-targets: run ./scripts/test-target.sh $target first" >&2; exit 1; }
  fi
  cmake --build "$build" -j "$(nproc)" --target target_bench >/dev/null
  echo "target_bench: $target"
  if [ "$target_wine" != - ]; then
    target_wine_env "$build"
    wine "$build/target_bench.exe" 2>&1 | tr -d '\r' | tee "$out/target_bench-$target.txt"
    wineserver -k 2>/dev/null || true
  else
    "$build/target_bench" | tee "$out/target_bench-$target.txt"
  fi
done
