#!/usr/bin/env bash
# The module exports its two entry points and LuaJIT's API, nothing else, and binds
# its own LuaJIT calls inside itself (no PLT or GOT relocation names a Lua symbol).
set -euo pipefail
module="$1"
fail=0
# Read whole first: grep -q ending a pipe early would fail it under pipefail.
names=$(nm -D --defined-only "$module" | awk '{print $3}')
others=$(grep -vE '^(gmod13_open|gmod13_close|lua_.*|luaL_.*|luaopen_.*|luaJIT_.*)$' <<<"$names" || true)
if [ -n "$others" ]; then echo "unexpected exports:"; echo "$others"; fail=1; fi
for sym in gmod13_open gmod13_close luaL_newstate lua_pcall luaopen_jit luaJIT_setmode; do
  grep -qx "$sym" <<<"$names" || { echo "missing export: $sym"; fail=1; }
done
relocs=$(readelf -r --wide "$module" | grep -E ' (lua_|luaL_|luaopen_|luaJIT_)' || true)
if [ -n "$relocs" ]; then echo "LuaJIT calls bound through the dynamic linker:"; echo "$relocs" | head; fail=1; fi
grep -q SYMBOLIC <<<"$(readelf -d "$module")" || { echo "not linked with -Bsymbolic"; fail=1; }
[ $fail -eq 0 ] && echo "module exports: ok"
exit $fail
