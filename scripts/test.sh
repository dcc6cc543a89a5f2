#!/usr/bin/env bash
# Sets everything up, builds and runs the whole test suite of one preset
# (default, asan or tsan), ending in CTest's summary and, after it, the figure of
# LuaJIT's own test suite on the module's LuaJIT (or the line saying it was skipped).
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
./scripts/build.sh "$preset"
. scripts/sanitizer-options.sh
echo "test: running the $preset tests (CTest)"
status=0
ctest --preset "$preset" -j "$(nproc)" || status=$?
cat "build/$preset/luajit-suite.txt" 2>/dev/null || true
exit $status
