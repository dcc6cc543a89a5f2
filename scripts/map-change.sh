#!/usr/bin/env bash
# Builds and runs the map-change program for ROUNDS rounds (default 20) with TRAINS
# trains (default 16) under each preset named (default: default), e.g.
#   ./scripts/map-change.sh 500 asan tsan
set -euo pipefail
cd "$(dirname "$0")/.."
rounds="${1:-20}"
shift || true
trains="${TRAINS:-16}"
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default)
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1"
for preset in "${presets[@]}"; do
  ./scripts/build.sh "$preset" >/dev/null
  echo "map change: $preset, $rounds rounds, $trains trains"
  "build/$preset/velocitrak-map-change" "$rounds" "$trains"
done
