#!/usr/bin/env bash
# The module exports its two entry points, the two figure exports velocitrak-host
# reads, and LuaJIT's API, nothing else, and binds
# its own LuaJIT calls inside itself (no PLT or GOT relocation names a Lua symbol).
# With --link-rules it also loads on old servers (check_runtime_deps.sh: old C library
# symbol versions, nothing needed beyond the C library's files and libgcc_s;
# sanitized builds need their runtimes, so their tests leave this out).
# Usage: check_module_exports.sh [--link-rules] MODULE
set -euo pipefail
link_rules=0
[ "${1:-}" = "--link-rules" ] && { link_rules=1; shift; }
module="$1"
fail=0
# Read whole first: grep -q ending a pipe early would fail it under pipefail.
names=$(nm -D --defined-only "$module" | awk '{print $3}')
others=$(grep -vE '^(gmod13_open|gmod13_close|lua_.*|luaL_.*|luaopen_.*|luaJIT_.*|velocitrak_host_(keep_figures|read_figures|read_load_figures))$' <<<"$names" || true)
if [ -n "$others" ]; then echo "unexpected exports:"; echo "$others"; fail=1; fi
for sym in gmod13_open gmod13_close luaL_newstate lua_pcall luaopen_jit luaJIT_setmode "luaJIT_version_2_1_[0-9][0-9]*" \
    velocitrak_host_keep_figures velocitrak_host_read_figures velocitrak_host_read_load_figures; do
  grep -qx "$sym" <<<"$names" || { echo "missing export: $sym"; fail=1; }
done
relocs=$(readelf -r --wide "$module" | grep -E ' (lua_|luaL_|luaopen_|luaJIT_)' || true)
if [ -n "$relocs" ]; then echo "LuaJIT calls bound through the dynamic linker:"; echo "$relocs" | head; fail=1; fi
grep -q SYMBOLIC <<<"$(readelf -d "$module")" || { echo "not linked with -Bsymbolic"; fail=1; }

if [ $link_rules -eq 1 ]; then
  deps=$("$(dirname "$0")/check_runtime_deps.sh" "$module") || { echo "$deps"; fail=1; }
fi
[ $fail -eq 0 ] && echo "module exports$( [ $link_rules -eq 1 ] && echo " and link rules"): ok"
exit $fail
