#!/usr/bin/env bash
# Builds the LuaJITs of one target from the upstream source of Debian 13's luajit
# package (OpenResty's LuaJIT 2.1 branch: fetch-luajit-source.sh), the same source
# and flags on every target:
#   build-luajit.sh TARGET OUT      TARGET: linux64, linux, win32 or win64
#
#   OUT/module   the module's: a static library with LUAJIT_ENABLE_CHECKHOOK
#                (traces honour a hook set from another thread, which is how a
#                runaway worker script is interrupted); position-independent on
#                Linux, so it can go into the shared module;
#   OUT/bin      luajit (luajit.exe), the interpreter linked from exactly those
#                objects, which runs LuaJIT's own test suite;
#   OUT/host     the emulated game host's own copy, a separate shared library as
#                the game has its own Lua (linux, win32, win64; linux64 uses
#                Debian's libluajit-5.1).
#
# The upstream source keeps LuaJIT's version symbol (luaJIT_version_2_1_ and the
# snapshot's date stamp), which Debian's packages drop.  On Linux the module's
# objects are compiled with support/glibc_pins.h, so they ask for old C library
# symbol versions only.
set -euo pipefail

target="${1:?usage: build-luajit.sh TARGET OUT}"
out=$(realpath -m "${2:?usage: build-luajit.sh TARGET OUT}")
root=$(cd "$(dirname "$0")/.." && pwd)
flags="-DLUAJIT_ENABLE_CHECKHOOK"
pins="$root/support/glibc_pins.h"

case "$target" in
  linux64) cc=(gcc); cross=(); pin=1; host=0 ;;
  linux)   cc=(gcc -m32); cross=(CC="gcc -m32" HOST_CC="gcc -m32"); pin=1; host=1 ;;   # 32-bit target: 32-bit host tools
  win32)   cross=(HOST_CC="gcc -m32" CROSS=i686-w64-mingw32- TARGET_SYS=Windows); pin=0; host=1 ;;
  win64)   cross=(HOST_CC=gcc CROSS=x86_64-w64-mingw32- TARGET_SYS=Windows); pin=0; host=1 ;;
  *) echo "build-luajit.sh: unknown target $target" >&2; exit 2 ;;
esac
if [ "$pin" = 1 ]; then
  module_cflags="-include $pins"
else
  # libgcc goes in statically: a Windows server has no libgcc_s_*.dll.
  module_cflags=""
  cross+=(TARGET_LDFLAGS=-static-libgcc TARGET_SHLDFLAGS=-static-libgcc)
fi

stamp="$out/stamp"
want="upstream source of trixie's luajit, $target $flags $module_cflags, paths mapped"
[ "$pin" = 1 ] && want+=" $(sha256sum "$pins" | cut -c1-16)"
exe=luajit; [ "${target#win}" != "$target" ] && exe=luajit.exe
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -f "$out/module/lib/libluajit-module.a" ] \
   && [ -f "$out/bin/$exe" ]; then
  exit 0
fi

rm -rf "$out/module" "$out/host" "$out/bin" "$out/build-module" "$out/build-host" "$stamp"
"$root/scripts/fetch-luajit-source.sh" "$out"

build() {   # build NAME BUILDMODE XCFLAGS TARGET_CFLAGS
  rm -rf "$out/build-$1"
  cp -a "$out/src" "$out/build-$1"
  echo "luajit: building the $1's ($target, $2${3:+, $3})"
  # LuaJIT builds with -g: the map keeps the build's path out of the debug
  # information, and so out of the module's build id.
  make -C "$out/build-$1" amalg "${cross[@]}" BUILDMODE="$2" XCFLAGS="$3 -ffile-prefix-map=$out/build-$1/=" \
    TARGET_CFLAGS="$4" \
    >"$out/build-$1.log" 2>&1 || { tail -n 30 "$out/build-$1.log"; exit 1; }
  mkdir -p "$out/$1/include" "$out/$1/lib"
  cp "$out/build-$1"/src/{lua.h,lualib.h,lauxlib.h,luaconf.h,lua.hpp,luajit.h} "$out/$1/include/"
}

mkdir -p "$out/bin"
if [ "${target#win}" = "$target" ]; then
  build module mixed "$flags" "$module_cflags"
  src="$out/build-module/src"
  ar rcs "$out/module/lib/libluajit-module.a" "$src/ljamalg_dyn.o" "$src/lj_vm_dyn.o"
  "${cc[@]}" -o "$out/bin/luajit" "$src/luajit.o" "$out/module/lib/libluajit-module.a" -lm -ldl -Wl,-E
else
  build module static "$flags" ""
  cp "$out/build-module/src/libluajit.a" "$out/module/lib/libluajit-module.a"
  cp "$out/build-module/src/luajit.exe" "$out/bin/"
fi

if [ "$host" = 1 ]; then
  build host dynamic "" ""
  mkdir -p "$out/host/bin"
  if [ "${target#win}" = "$target" ]; then
    cp "$out/build-host/src/libluajit.so" "$out/host/lib/libluajit-5.1.so.2"
  else
    cp "$out/build-host/src/lua51.dll" "$out/host/bin/"
    cp "$out/build-host/src/libluajit-5.1.dll.a" "$out/host/lib/"
  fi
fi
rm -rf "$out/build-module" "$out/build-host"
echo "$want" > "$stamp"
echo "luajit: ready in $out"
