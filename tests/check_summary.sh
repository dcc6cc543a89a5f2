#!/usr/bin/env bash
# The host's end-of-run summary and exit status for each way a train can be dead
# (tests/lua/gamehost/dead_trains.lua plays one per case), for a live one (whose
# Initialize is missing: one error), and for the ways a run ends.  Every summary
# ends with the process's own exit status.
# Usage: check_summary.sh HOST MODULE LUA_DIR
set -uo pipefail
host="$1" module="$2" lua="$3"
# case | host options | exit status | a line the summary must hold (extended regex)
#      | what runs the host (default: timeout 60)
cases=(
  "healthy||4|^  train 1: [1-9][0-9]* steps, last at 0\.[0-9]+ s; 1 error\(s\); scripts: 0 not found, 0 not loaded$"
  "no_target||3|^    cause: the target never moved: call Velocitrak\.SetTargetTime\(CurTime\(\)\) every tick$"
  "zero_rate||3|^    cause: the rate is not a positive number"
  "missing_script||3|^    cause: 1 script\(s\) not found"
  "broken_script||3|^    cause: 1 script\(s\) did not load"
  "huge_target||3|^    cause: a target beyond any step \(math\.huge, CurTime\(\) \+ 1e9\) froze its clock for good$"
  "other_clock||3|^    cause: a target beyond any step"
  "stopped_at_once||3|^    cause: it was stopped before its first step$"
  "no_think||0|^    note: 1 printed line\(s\) never shown: call Velocitrak\.Think\(\) every tick$"
  "no_target|--no-summary|0|"
  "lua_error||1|^velocitrak-host: 1 of 1 train\(s\) dead; the addon's Lua raised an error: exit status 1$"
  # timeout(1) signals the host and then its group: both are one request to end.
  "healthy|--seconds 60|143|; terminated \(SIGTERM\): exit status 143$|timeout --preserve-status 2"
)
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for row in "${cases[@]}"; do
  IFS='|' read -r name options want line runner <<<"$row"
  # shellcheck disable=SC2086
  ${runner:-timeout 60} "$host" --module "$module" --lua "$lua" --color never --seconds 0.5 $options \
      "$lua/gamehost/dead_trains.lua" -- "$name" >"$scratch/out" 2>&1
  status=$?
  problem=""
  if [ "$status" -ne "$want" ]; then
    problem="exit status $status, expected $want"
  elif [ -n "$line" ] && ! grep -qE "$line" "$scratch/out"; then
    problem="no summary line /$line/"
  elif [ -z "$line" ] && grep -q 'train(s) started' "$scratch/out"; then
    problem="a summary, with $options"
  elif [ "$want" -eq 3 ] && ! grep -qx 'velocitrak-host: 1 of 1 train(s) dead: exit status 3' "$scratch/out"; then
    problem="no closing line for the dead train"
  elif [ -n "$line" ] && ! tail -n 1 "$scratch/out" | grep -qE "^velocitrak-host: .*: exit status $status\$"; then
    problem="the last line does not state the exit status $status"
  fi
  if [ -n "$problem" ]; then
    echo "check_summary: $name $options: $problem"; cat "$scratch/out"
    failures=$((failures + 1))
  fi
done
[ "$failures" -eq 0 ] && echo "check_summary: ${#cases[@]} cases, each summed up as expected"
exit $((failures > 0))
