#!/usr/bin/env bash
# --fast takes every step: ten seconds of a train answering a message each tick run
# all 1001 steps (0 to 10 s at 100 per second), in two runs that print the same
# lines; a train whose step never returns is reported, and the run still ends.
# Usage: check_fast.sh HOST MODULE LUA_DIR
set -uo pipefail
host="$1" module="$2" lua="$3"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
run() {   # run OUTPUT [ARG...]: the scenario with --fast, its status in OUTPUT.status
  local out="$1"; shift
  timeout 120 "$host" --module "$module" --lua "$lua" --color never --fast --seconds 10 \
      "$lua/gamehost/fast_echo.lua" "$@" >"$out" 2>&1
  echo $? >"$out.status"
}
fail() { echo "check_fast: $*"; exit 1; }
run "$scratch/first"
run "$scratch/second"
for out in first second; do
  [ "$(cat "$scratch/$out.status")" -eq 0 ] || { cat "$scratch/$out"; fail "the $out run exited $(cat "$scratch/$out.status")"; }
done
grep -qE '^  train 1: 1001 steps, last at 10\.00 s;' "$scratch/first" || { cat "$scratch/first"; fail "not every step was taken"; }
[ "$(grep -c '^tick [0-9]* answered at ' "$scratch/first")" -ge 660 ] || fail "answers are missing"
diff "$scratch/first" "$scratch/second" || fail "two runs of the same script printed different lines"

run "$scratch/stuck" -- stuck
grep -qx 'velocitrak-host: --fast: train 2 did not reach the target within 1 s; no longer waited for' \
    "$scratch/stuck" || { cat "$scratch/stuck"; fail "the stuck train was not reported"; }
[ "$(grep -c 'did not reach the target' "$scratch/stuck")" -eq 1 ] || fail "the stuck train was reported more than once"
grep -qE '^  train 1: 1001 steps' "$scratch/stuck" || { cat "$scratch/stuck"; fail "the stuck train held the other one back"; }
grep -qE '^    cause: a step that never returned: its Think at 0\.00 s was still running after [0-9.]+ s' "$scratch/stuck" \
    || { cat "$scratch/stuck"; fail "the summary does not name the endless step"; }
echo "check_fast: every step taken, the same lines twice, the stuck train reported once"
