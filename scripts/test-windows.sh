#!/usr/bin/env bash
# The 32-bit Windows target's suite under Wine, into BUILD (default build/win32):
# scripts/test-target.sh win32 (see there; win64 is the 64-bit one).
set -euo pipefail
exec "$(dirname "$0")/test-target.sh" win32 "$@"
