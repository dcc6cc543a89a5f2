#!/usr/bin/env bash
# Sets everything up, builds, and runs the bundled demo addon in the emulated game
# host.  The demo's flags (--trains N, --seconds S, --fps HZ, --status WHEN) go to
# the addon; any other arguments go to velocitrak-host (for instance --color never).
set -euo pipefail
cd "$(dirname "$0")/.."
host_args=()
demo_args=()
while [ $# -gt 0 ]; do
  case "$1" in
    --trains|--seconds|--fps|--status)
      [ $# -ge 2 ] || { echo "demo.sh: $1 needs a value" >&2; exit 2; }
      demo_args+=("$1" "$2"); shift 2 ;;
    --help)
      demo_args+=("$1"); shift ;;
    *) host_args+=("$1"); shift ;;
  esac
done
./scripts/build.sh default >/dev/null
exec build/default/velocitrak-host --module build/default/gmsv_velocitrak_linux64.dll \
    ${host_args[@]+"${host_args[@]}"} examples/demo/lua/init.lua -- ${demo_args[@]+"${demo_args[@]}"}
