#!/usr/bin/env bash
# Runs the demo addon briefly in the emulated game host and checks that it exits 0
# and that every train it started reported telemetry, with its status lines
# explained and no wider than 100 columns.
# The train addon's fixed scripts come from a second Lua root, FRAMEWORK_LUA.
# usage: check_demo.sh HOST MODULE DEMO_INIT_LUA FRAMEWORK_LUA [TRAINS [SECONDS]]
set -u
host="$1" module="$2" script="$3" framework="$4" trains="${5:-3}" seconds="${6:-1.5}"
output="$("$host" --module "$module" --lua "$(dirname "$script")" --lua "$framework" --color never "$script" -- \
    --trains "$trains" --seconds "$seconds" --status plain 2>&1)"
status=$?
printf '%s\n' "$output"
fail() { echo "check_demo: $*" >&2; exit 1; }
[ "$status" -eq 0 ] || fail "the demo exited with status $status"
reported=$(printf '%s\n' "$output" | grep -cE '^demo: train [^ ]+: [1-9][0-9]* telemetry')
[ "$reported" -eq "$trains" ] || fail "$reported of $trains trains reported telemetry"
printf '%s\n' "$output" | grep -q "^demo: all $trains trains reported telemetry$" || fail "no closing line"
terminated=$(printf '%s\n' "$output" | grep -c '^\[!\] Terminating thread$')
[ "$terminated" -eq "$trains" ] || fail "$terminated of $trains workers printed their terminating line"
# Plain status: a legend for its columns, and every line within 100 columns.
printf '%s\n' "$output" | grep -q '^demo: sim = .*lag = .*tx = .*rx = ' || fail "no legend of sim, lag, tx and rx"
wide=$(printf '%s\n' "$output" | awk 'length($0) > 100')
[ -z "$wide" ] || fail "lines wider than 100 columns: $wide"
exit 0
