#!/usr/bin/env bash
# The Windows module exports its two entry points and LuaJIT's API (the version
# symbol included), nothing else, and imports only from DLLs that every Windows
# has (check_runtime_deps.sh): the C and C++ runtimes and LuaJIT are inside it.
# The testing module exports the test seams on top.
# Usage: OBJDUMP RELEASE_DLL TESTING_DLL
set -euo pipefail
objdump="$1" release="$2" testing="$3"
fail=0

exports() { "$objdump" -p "$1" | awk '/^\[Ordinal\/Name Pointer\] Table/ {t = 1; next} t && NF == 0 {t = 0} t {print $NF}'; }

api='gmod13_open|gmod13_close|lua_.*|luaL_.*|luaopen_.*|luaJIT_.*|velocitrak_host_(keep_figures|read_figures|read_load_figures)'
check() {   # check DLL EXTRA_PATTERN REQUIRED...
  local dll="$1" extra="$2"; shift 2
  local names; names=$(exports "$dll")
  local others; others=$(echo "$names" | grep -vE "^($api$extra)$" || true)
  if [ -n "$others" ]; then echo "$dll: unexpected exports:"; echo "$others"; fail=1; fi
  for sym in "$@"; do
    grep -qx "$sym" <<<"$names" || { echo "$dll: missing export: $sym"; fail=1; }
  done
  local deps; deps=$(OBJDUMP="$objdump" "$(dirname "$0")/check_runtime_deps.sh" "$dll") || { echo "$deps"; fail=1; }
}
required=(gmod13_open gmod13_close luaL_newstate lua_pcall luaopen_jit luaJIT_setmode "luaJIT_version_2_1_[0-9][0-9]*"
          velocitrak_host_keep_figures velocitrak_host_read_figures velocitrak_host_read_load_figures)
check "$release" "" "${required[@]}"
if grep -q '^velocitrak_test_' <<<"$(exports "$release")"; then echo "$release: exports test seams"; fail=1; fi
check "$testing" "|velocitrak_test_.*" "${required[@]}" velocitrak_test_fail_after
[ $fail -eq 0 ] && echo "module exports and imports: ok"
exit $fail
