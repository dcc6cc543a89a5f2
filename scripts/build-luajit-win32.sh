#!/usr/bin/env bash
# Builds the two 32-bit Windows LuaJITs, from Debian's own source package, into OUT
# with the mingw-w64 cross compiler:
#   OUT/module  the module's: a static library with LUAJIT_ENABLE_CHECKHOOK (traces
#               honour a hook set from another thread), linked into the DLL;
#   OUT/host    the emulated game host's: lua51.dll and its import library, a
#               separate copy, as the game has its own Lua.
# Debian drops the luaJIT_version_* symbol (its patch 0003); both builds put it back,
# since Windows modules and programs expect LuaJIT to export it.
set -euo pipefail

out=$(realpath -m "${1:-build/h-win/luajit}")
flags="-DLUAJIT_ENABLE_CHECKHOOK"
stamp="$out/stamp"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$flags" ] && [ -f "$out/module/lib/libluajit.a" ] \
   && [ -f "$out/host/bin/lua51.dll" ]; then
  exit 0
fi

rm -rf "$out/module" "$out/host" "$out/build-module" "$out/build-host" "$stamp"
"$(dirname "$0")/fetch-luajit-source.sh" "$out"
(cd "$out/src" && patch -R -p1 -s < debian/patches/0003-Get-rid-of-LUAJIT_VERSION_SYM-that-changes-ABI-on-ev.patch)

# libgcc goes in statically: a game server has no libgcc_s_dw2-1.dll.
cross=(HOST_CC="gcc -m32" CROSS=i686-w64-mingw32- TARGET_SYS=Windows
       TARGET_LDFLAGS=-static-libgcc TARGET_SHLDFLAGS=-static-libgcc)
build() {   # build NAME BUILDMODE XCFLAGS
  cp -a "$out/src" "$out/build-$1"
  echo "luajit: building the $1's (Windows x86, $2${3:+, $3})"
  make -C "$out/build-$1" amalg "${cross[@]}" BUILDMODE="$2" XCFLAGS="$3" >"$out/build-$1.log" 2>&1 \
    || { tail -n 30 "$out/build-$1.log"; exit 1; }
  mkdir -p "$out/$1/include" "$out/$1/lib" "$out/$1/bin"
  cp "$out/build-$1"/src/{lua.h,lualib.h,lauxlib.h,luaconf.h,lua.hpp,luajit.h} "$out/$1/include/"
}
build module static "$flags"
cp "$out/build-module/src/libluajit.a" "$out/module/lib/"
build host dynamic ""
cp "$out/build-host/src/lua51.dll" "$out/host/bin/"
cp "$out/build-host/src/libluajit-5.1.dll.a" "$out/host/lib/"
rm -rf "$out/build-module" "$out/build-host"
echo "$flags" > "$stamp"
echo "luajit: ready in $out"
