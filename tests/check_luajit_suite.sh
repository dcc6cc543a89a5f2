#!/usr/bin/env bash
# Runs LuaJIT's own test suite on the interpreter made of the module's LuaJIT
# objects (same source, same flags, check hook in) and fails when fewer tests pass
# than on stock LuaJIT on this target, or one fails that passes there.  The suite
# lives beside the repository (../shared/luajit-test-suite), which a user's clone
# does not have: then the test is skipped with a line saying so.
# Usage: check_luajit_suite.sh TARGET LUAJIT SUITE_DIR RESULT_FILE [RUNNER...]
set -uo pipefail
target="$1" luajit=$(realpath -m "$2") suite="$3" result=$(realpath -m "$4")
shift 4

# The targets table gives, for each target, how many must pass and which tests fail
# on stock LuaJIT there too (on Linux 4 of 508, tests of 5.2 library contents and of
# a 64-bit bit operation; on Windows, of 507, the same 4, and under Wine's 64-bit
# msvcrt one more of constant folding, as 10^-2 is not exactly 0.01 there).
. "$(dirname "$0")/../scripts/targets.sh"
target_row "$target" || { echo "check_luajit_suite.sh: unknown target $target" >&2; exit 2; }
minimum=$target_suite
read -ra stock <<<"$target_stock"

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
# The suite ends with the numbers of the tests that failed.
read -ra failed < <(tr -d '\r' <"$log" | sed -n 's/^to run just failing tests, pass command line arguments: *//p' | tail -n 1)
new=()
for number in ${failed[@]+"${failed[@]}"}; do
  [[ " ${stock[*]} " == *" $number "* ]] || new+=("$number")
done
if [ ${#failed[@]} -gt 0 ] && [ ${#new[@]} -eq 0 ]; then
  [ ${#failed[@]} -eq ${#stock[@]} ] && same="the same ${#failed[@]}" || same="${#failed[@]} of the ${#stock[@]}"
  summary+=", $same as on stock LuaJIT (${failed[*]})"
elif [ ${#new[@]} -gt 0 ]; then
  summary+=", of which stock LuaJIT passes ${new[*]}"
fi
if [ $status -eq 124 ]; then summary="timed out after 600 s; $summary"; fi
line="LuaJIT test suite on $target: ${summary:-no summary (exit status $status)}; at least $minimum must pass"
echo "$line" | tee "$result"
if [ "${passed:-0}" -lt "$minimum" ] || [ ${#new[@]} -gt 0 ]; then
  echo "the module's LuaJIT fails tests that stock LuaJIT passes, or passes fewer; last lines of $log:"
  tail -n 20 "$log"
  exit 1
fi
