#!/usr/bin/env bash
# Sets everything up, builds, and runs the bundled demo addon in the emulated game
# host.  Extra arguments go to velocitrak-host (for instance --seconds 10, --fast).
set -euo pipefail
cd "$(dirname "$0")/.."
./scripts/build.sh default >/dev/null
exec build/default/velocitrak-host --module build/default/gmsv_velocitrak_linux64.dll \
    --seconds 5 "$@" examples/demo/lua/init.lua
