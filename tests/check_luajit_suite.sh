#!/usr/bin/env bash
# Runs LuaJIT's own test suite on the interpreter made of the module's LuaJIT
# objects (same source, same flags, check hook in) and fails when fewer tests pass
# than on stock LuaJIT on this target.  The suite lives beside the repository
# (../shared/luajit-test-suite), which a user's clone does not have: then the test
# is skipped with a line saying so.
# Usage: check_luajit_suite.sh TARGET LUAJIT SUITE_DIR RESULT_FILE [RUNNER...]
set -uo pipefail
target="$1" luajit=$(realpath -m "$2") suite="$3" result=$(realpath -m "$4")
shift 4

# Stock LuaJIT 2.1 passes 504 of 508 on Linux (4 tests of 5.2 library contents and
# of a 64-bit bit operation fail there too).  Windows runs 507, of which the same 4
# fail; under Wine's 64-bit msvcrt, 10^-2 is not exactly 0.01, which one more test
# of constant folding notices.
case "$target" in
  linux|linux64) minimum=504 ;;
  win32) minimum=503 ;;
  win64) minimum=502 ;;
  *) echo "check_luajit_suite.sh: unknown target $target" >&2; exit 2 ;;
esac

if [ ! -f "$suite/test.lua" ]; then
  line="LuaJIT test suite: $suite is absent (it sits beside the repository in CI only): skipped"
  echo "$line" | tee "$result"
  exit 77
fi

log="${result%.txt}.log"
(cd "$suite" && timeout 600 "$@" "$luajit" test.lua) >"$log" 2>&1
status=$?
summary=$(tr -d '\r' <"$log" | grep -E '^[0-9]+ passed' | tail -n 1)
passed=$(echo "$summary" | grep -oE '^[0-9]+' || echo 0)
if [ $status -eq 124 ]; then summary="timed out after 600 s; $summary"; fi
line="LuaJIT test suite on $target: ${summary:-no summary (exit status $status)}; at least $minimum must pass"
echo "$line" | tee "$result"
if [ "${passed:-0}" -lt "$minimum" ]; then
  echo "the module's LuaJIT passes fewer of LuaJIT's tests than stock LuaJIT; last lines of $log:"
  tail -n 20 "$log"
  exit 1
fi
