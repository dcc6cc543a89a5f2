#!/usr/bin/env bash
# Builds and runs a long-running program under each preset named (default: default):
#   soak.sh [SECONDS] [PRESET...]                 the soak: SECONDS (default 60), TRAINS
#                                                 trains (default 64)
#   soak.sh --map-change [ROUNDS] [PRESET...]     map changes under load: ROUNDS rounds
#                                                 (default 20), TRAINS trains (default 16)
# e.g. ./scripts/soak.sh 20 tsan asan, ./scripts/soak.sh --map-change 500 asan tsan
set -euo pipefail
cd "$(dirname "$0")/.."
program=velocitrak-soak name=soak amount=60 unit=s trains="${TRAINS:-64}"
if [ "${1:-}" = --map-change ]; then
  shift
  program=velocitrak-map-change name="map change" amount=20 unit=" rounds" trains="${TRAINS:-16}"
fi
amount="${1:-$amount}"
shift || true
presets=("$@")
[ ${#presets[@]} -gt 0 ] || presets=(default)
. scripts/sanitizer-options.sh
for preset in "${presets[@]}"; do
  ./scripts/build.sh "$preset" >/dev/null
  echo "$name: $preset, $amount$unit, $trains trains"
  "build/$preset/$program" "$amount" "$trains"
done
