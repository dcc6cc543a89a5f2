#!/usr/bin/env bash
# Fleets of trains that together outgrow the memory the trains share, each within
# its own budget (tests/lua/gamehost/fleet.lua): 16, 24 and 32 trains, and 24 beside
# a game holding 1 GiB.  In each the run must end with the game having built its
# table and a new train answering, with no panic and no 'not enough memory' seen by
# the game.  GROW_MIB: what each train grows to, just under its budget.  With
# ADDRESS_LIMIT_KIB the host runs under that address-space limit (ulimit -v), as a
# 64-bit server may.
# Usage: check_fleet.sh HOST MODULE LUA_DIR GROW_MIB [ADDRESS_LIMIT_KIB]
set -uo pipefail
host="$1" module="$2" lua="$3" grow="$4" limit="${5:-}"
cases=("16 0" "24 0" "32 0" "24 1024")
failures=0
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
for row in "${cases[@]}"; do
  read -r trains game <<<"$row"
  (
    [ -n "$limit" ] && ulimit -v "$limit"
    timeout 300 "$host" --module "$module" --lua "$lua" --color never --no-summary \
      "$lua/gamehost/fleet.lua" -- "$trains" "$game" "$grow"
  ) >"$scratch/out" 2>&1
  status=$?
  problem=""
  if [ "$status" -ne 0 ]; then
    problem="exit status $status"
  elif ! grep -qE '^fleet: the game, holding [0-9]+ MiB, built a table of 200 MiB$' "$scratch/out"; then
    problem="the game built no table"
  elif ! grep -q '^fleet: a train started afterwards answers$' "$scratch/out"; then
    problem="no train answered afterwards"
  elif grep -qiE 'panic|not enough memory' "$scratch/out"; then
    problem="a panic or an out-of-memory error"
  fi
  stopped=$(grep -c 'stopped: ' "$scratch/out")
  summary=$(grep '^fleet: .* trains run' "$scratch/out" | sed 's/^fleet: //')
  echo "check_fleet: $trains trains beside $game MiB: $summary; $stopped stopped${problem:+; FAILED: $problem}"
  if [ -n "$problem" ]; then
    grep -v '^\[!\] Terminating thread$' "$scratch/out" | tail -n 20
    failures=$((failures + 1))
  fi
done
exit $((failures > 0))
