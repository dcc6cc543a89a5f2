#!/usr/bin/env bash
# The host's end-of-run summary and exit status for each way a train can be dead
# (tests/lua/gamehost/dead_trains.lua plays one per case), for live ones whose
# errors the module or the framework caught, for calls that named no train, and
# for the ways a run ends.  Every summary ends with the process's own exit status.
# A case whose line needs the worker to have run (stepped, printed, seen a target)
# runs with --fast, where each tick waits for the worker however loaded the machine.
# Cases named framework_* run in the examples' framework, with FRAMEWORK_LUA_DIR
# (its fixed scripts and the framework fixtures) as the Lua root.
# With --no-signals (a Windows host under Wine, which takes no POSIX signal) the
# cases that run the host under a signal-sending runner are left out.
# Usage: check_summary.sh HOST MODULE LUA_DIR FRAMEWORK_LUA_DIR [--no-signals]
set -uo pipefail
host="$1" module="$2" lua="$3" framework_lua="$4" signals="${5:-}"
# case | host options | exit status | a line the summary must hold (extended regex)
#      | what runs the host (default: timeout 60)
cases=(
  "healthy|--fast|4|^  train [0-9]+: [1-9][0-9]* steps, last at 0\.[0-9]+ s; 1 error\(s\); scripts: 0 not found, 0 not loaded$"
  "healthy|--fast|4|^    peak Lua memory: 0\.[0-9] MiB$"
  "memory_hog|--seconds 5|3|^    cause: stopped for want of memory at a peak of 1[0-6]\.[0-9] MiB: see its 'Railwright: train [0-9]+ stopped' line$"
  "no_target||3|^    cause: the target never moved: call Velocitrak\.SetTargetTime\(CurTime\(\)\) every tick$"
  "zero_rate||3|^    cause: the rate is not a positive number"
  "missing_script||3|^    cause: script not found: worker/no_such_system\.lua \(file\.Read\(name, \"LUA\"\) gave nothing"
  "broken_script||3|^    cause: script did not load: worker/broken_syntax\.lua: \[string \"worker/broken_syntax\.lua\"\]:1: "
  "huge_target|--fast|3|^    cause: a target beyond any step \(math\.huge, CurTime\(\) \+ 1e9\) froze its clock for good$"
  "other_clock|--fast|3|^    cause: a target beyond any step"
  "stopped_at_once||3|^    cause: it was stopped before its first step$"
  "refused_binding||3|^    cause: its start failed: see the 'Railwright: cannot start train' line or the error it raised$"
  "no_think|--fast|0|^    note: 1 printed line\(s\) never shown: call Velocitrak\.Think\(\) every tick$"
  "jumps|--seconds 4 --fast|4|^    note: 1 catch-up jump\(s\), 3\.0 simulated second\(s\) skipped: its clock fell more than a second behind"
  "no_target|--no-summary|0|"
  "lua_error||1|^velocitrak-host: 1 of 1 train\(s\) dead; the addon's Lua raised an error: exit status 1$"
  # A Think that stops returning after a few steps, in real time and with --fast.
  "stuck_later|--seconds 2|3|^    cause: a step that never returned: its Think at [0-9.]+ s was still running after [0-9.]+ s"
  "stuck_later|--seconds 2 --fast|3|^    cause: a step that never returned: its Think at [0-9.]+ s was still running"
  # Errors the framework catches are counted, each repeat too, and fail the run;
  # its lines name the train.
  "framework_errors|--fast|4|^  train [0-9]+: [0-9]+ steps, last at 0\.[0-9]+ s; [1-9][0-9]+ error\(s\);"
  "framework_errors|--fast|4|^train [0-9]+: Raises: .*a wheel came off$"
  "no_train||4|^  note: [1-9][0-9]* Velocitrak\.SendMessage call\(s\) named no running train: they did nothing$"
  "no_train||4|^  note: [1-9][0-9]* Velocitrak\.RecvMessage call\(s\) named no running train: they did nothing$"
  # timeout(1) signals the host and then its group: both are one request to end.
  "healthy|--seconds 60|143|; terminated \(SIGTERM\): exit status 143$|timeout --preserve-status 2"
  # A repeat well after the first ends the program at once, without its summary.
  "slow_shutdown|--seconds 60|143||term_twice_apart"
)
# Runs the command, sends it SIGTERM after 1 s and again 1.5 s later.
term_twice_apart() {
  "$@" &
  local pid=$!
  sleep 1; kill -TERM "$pid" 2>/dev/null
  sleep 1.5; kill -TERM "$pid" 2>/dev/null
  wait "$pid"
}
failures=0 skipped=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
# The hog meets a small budget in a short run.
export VELOCITRAK_TRAIN_MEMORY_MB=16
for row in "${cases[@]}"; do
  IFS='|' read -r name options want line runner <<<"$row"
  [ -n "$runner" ] && [ "$signals" = --no-signals ] && { skipped=$((skipped + 1)); continue; }
  # shellcheck disable=SC2086
  root="$lua"
  [[ "$name" == framework_* ]] && root="$framework_lua"
  ${runner:-timeout 60} "$host" --module "$module" --lua "$root" --color never --seconds 0.5 $options \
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
[ "$failures" -eq 0 ] && echo "check_summary: $((${#cases[@]} - skipped)) cases, each summed up as expected"
exit $((failures > 0))
