#!/usr/bin/env bash
# Builds and runs the soak program for SECONDS (default 60) with TRAINS trains
# (default 64) under each preset named (default: default), e.g.
#   ./scripts/soak.sh 20 tsan asan
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"
shift || true
trains="${TRAINS:-64}"
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
for preset in "${presets[@]}"; do
  ./scripts/build.sh "$preset" >/dev/null
  echo "soak: $preset, ${seconds}s, $trains trains"
  "build/$preset/velocitrak-soak" "$seconds" "$trains"
done
