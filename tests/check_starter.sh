#!/usr/bin/env bash
# Runs the starter addon as the game would (its autorun file, its lua/ folder as the
# Lua root) in the emulated host: it must end cleanly, its system must start, and
# the game side must get the distance every simulated second.
# With FRAMEWORK_LUA, the train addon's fixed scripts come from that second Lua
# root (as in the source tree); without, the starter carries them (as released).
# Usage: check_starter.sh HOST MODULE STARTER_DIR [FRAMEWORK_LUA]
set -uo pipefail
host="$1" module="$2" starter="$3" framework="${4:-}"
roots=(--lua "$starter/lua")
[ -z "$framework" ] || roots+=(--lua "$framework")
output=$(timeout 60 "$host" "${roots[@]}" --module "$module" --color never --seconds 3.2 \
    "$starter/lua/autorun/server/starter.lua" 2>&1)
status=$?
fail() { echo "check_starter: $*" >&2; printf '%s\n' "$output" >&2; exit 1; }
[ "$status" -eq 0 ] || fail "the host exited with status $status"
expected=(
  'Railwright: DLL initialized \(built [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}\)'
  'Railwright: Running with [0-9]+ processors/cores'
  'Railwright: Registering system Speedometer \[starter/speedometer\.lua\]'
  'starter: Speedometer ready at 5 m/s'
  'starter: 12 m at [0-9.]+ s'
  'starter: 24 m at [0-9.]+ s'
)
mapfile -t lines <<<"$output"
for i in "${!expected[@]}"; do
  [[ ${lines[$i]:-} =~ ^${expected[$i]}$ ]] || fail "line $((i + 1)) is '${lines[$i]:-}', expected /${expected[$i]}/"
done
echo "check_starter: the starter ran and printed the ${#expected[@]} expected lines"
