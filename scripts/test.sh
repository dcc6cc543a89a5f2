#!/usr/bin/env bash
# Sets everything up, builds and runs the whole test suite of one preset
# (default, asan or tsan), ending in CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
./scripts/build.sh "$preset"
ctest --preset "$preset" -j "$(nproc)"
