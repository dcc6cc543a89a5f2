#!/usr/bin/env bash
# Runs the example addon as the game would (its autorun file, its lua/ folder as the
# Lua root) in the emulated host and checks the whole console output, line by line:
# the module's start-up lines, the registration, the worker's lines relayed by
# Think, the game side's message, and the worker's terminating line.
# With GUIDE, the output the guide shows for the example must be the same lines.
# With FRAMEWORK_LUA, the train addon's fixed scripts come from that second Lua
# root (as in the source tree); without, the addon carries them (as released).
# Usage: check_example_addon.sh HOST MODULE ADDON_DIR [GUIDE [FRAMEWORK_LUA]]
set -uo pipefail
host="$1" module="$2" addon="$3" guide="${4:-}" framework="${5:-}"
roots=(--lua "$addon/lua")
[ -z "$framework" ] || roots+=(--lua "$framework")
expected=(
  'Railwright: DLL initialized \(built [A-Z][a-z]{2} [ 0-9][0-9] [0-9]{4}\)'
  'Railwright: Running with [0-9]+ processors/cores'
  'Railwright: Registering system Odometer \[velocitrak_example/odometer\.lua\]'
  'velocitrak example: train ready with Odometer'
  'velocitrak example: the train has covered [0-9]+ m, stopping it'
  '\[!\] Terminating thread'
)
if [ -n "$guide" ]; then
  # The indented block after "the console shows:" in the guide's example section,
  # its placeholders filled in.
  mapfile -t shown < <(awk '/^## Trying it/ {section = 1}
      section && /the console shows:$/ {block = 1; next}
      block && /^    / {sub(/^    /, ""); print; started = 1; next}
      block && started {exit}' "$guide" | sed -e 's/Mmm dd yyyy/Jan  1 2000/' -e 's/ N / 1 /')
  [ "${#shown[@]}" -eq "${#expected[@]}" ] \
    || { echo "check_example_addon: the guide shows ${#shown[@]} lines, expected ${#expected[@]}" >&2; exit 1; }
  for i in "${!expected[@]}"; do
    [[ ${shown[$i]} =~ ^${expected[$i]}$ ]] \
      || { echo "check_example_addon: the guide's line $((i + 1)) is '${shown[$i]}'" >&2; exit 1; }
  done
fi
output=$(timeout 60 "$host" "${roots[@]}" --module "$module" --color never --seconds 3 \
    "$addon/lua/autorun/server/velocitrak_example.lua" 2>&1)
status=$?
fail() { echo "check_example_addon: $*" >&2; printf '%s\n' "$output" >&2; exit 1; }
[ "$status" -eq 0 ] || fail "the host exited with status $status"
# The host's summary of the run ends the output; the console's lines come before it.
summary_line='^(velocitrak-host: |  train [0-9]+:|    (cause|note|peak Lua memory): )'
grep -qx 'velocitrak-host: 1 train(s) started' <<<"$output" || fail "no summary of one train"
output=$(grep -vE "$summary_line" <<<"$output")
mapfile -t lines <<<"$output"
[ "${#lines[@]}" -eq "${#expected[@]}" ] || fail "${#lines[@]} lines, expected ${#expected[@]}"
for i in "${!expected[@]}"; do
  [[ ${lines[$i]} =~ ^${expected[$i]}$ ]] || fail "line $((i + 1)) is '${lines[$i]}'"
done
echo "check_example_addon: the example ran and printed the ${#expected[@]} expected lines"
