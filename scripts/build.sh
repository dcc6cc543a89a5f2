#!/usr/bin/env bash
# Installs what is missing, then configures and builds one preset (default, asan, tsan),
# saying each stage as it starts.
set -euo pipefail
cd "$(dirname "$0")/.."
preset="${1:-default}"
stage() { echo "build: $*"; }
[ -f "build/$preset/CMakeCache.txt" ] ||
  stage "first run of $preset: a few minutes on 2 cores (LuaJIT, then the build), plus any Debian packages"
stage "checking the Debian packages (installs what is missing; asks for sudo when not root)"
./scripts/install-deps.sh
if [ -f build/luajit/stamp ]; then
  stage "configuring $preset"
else
  stage "configuring $preset, and building the module's LuaJIT from its source with $(nproc) jobs (first run only)"
fi
cmake --preset "$preset" >/dev/null
stage "building $preset with $(nproc) jobs"
cmake --build --preset "$preset" -j "$(nproc)"
