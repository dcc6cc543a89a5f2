#!/usr/bin/env bash
# Builds the LuaJIT that the module links statically, from Debian's own source
# package, into OUT (default build/luajit).  Debian's libluajit-5.1.a is not
# position-independent, so it cannot go into a shared object; LuaJIT's amalgamated
# build makes PIC objects (ljamalg_dyn.o, lj_vm_dyn.o) that can.
#
# LUAJIT_ENABLE_CHECKHOOK makes compiled traces honour a hook set from another
# thread, which is how a runaway worker script is interrupted.
set -euo pipefail

out=$(realpath -m "${1:-build/luajit}")
# Debian builds it with -g: the map keeps the checkout's path out of the debug
# information, and so out of the module's build id.
flags="-DLUAJIT_ENABLE_CHECKHOOK -ffile-prefix-map=$out/src/="
stamp="$out/stamp"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$flags" ] && [ -f "$out/lib/libluajit-pic.a" ]; then
  exit 0
fi

rm -rf "$out/include" "$out/lib" "$stamp"
"$(dirname "$0")/fetch-luajit-source.sh" "$out"

echo "luajit: building (amalgamated, $flags)"
make -C "$out/src" amalg BUILDMODE=mixed XCFLAGS="$flags" >"$out/build.log" 2>&1 \
  || { tail -n 30 "$out/build.log"; exit 1; }

mkdir -p "$out/include" "$out/lib"
cp "$out"/src/src/{lua.h,lualib.h,lauxlib.h,luaconf.h,lua.hpp,luajit.h} "$out/include/"
ar rcs "$out/lib/libluajit-pic.a" "$out/src/src/ljamalg_dyn.o" "$out/src/src/lj_vm_dyn.o"
echo "$flags" > "$stamp"
echo "luajit: ready in $out"
