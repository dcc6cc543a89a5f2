#!/usr/bin/env bash
# Builds the LuaJITs of one target from the upstream source of Debian 13's luajit
# package (OpenResty's LuaJIT 2.1 branch: fetch-luajit-source.sh), the same source
# and flags on every target:
#   build-luajit.sh TARGET OUT      TARGET: a platform of scripts/targets, whose
#                                   entry gives LuaJIT's make settings for it
#
#   OUT/module   the module's: a static library with LUAJIT_ENABLE_CHECKHOOK
#                (traces honour a hook set from another thread, which is how a
#                runaway worker script is interrupted); position-independent on
#                Linux, so it can go into the shared module;
#   OUT/bin      luajit (luajit.exe), the interpreter linked from exactly those
#                objects, which runs LuaJIT's own test suite;
#   OUT/host     the emulated game host's own copy, a separate shared library as
#                the game has its own Lua (every target but the machine's own,
#                whose host uses Debian's libluajit-5.1).
#
# The upstream source keeps LuaJIT's version symbol (luaJIT_version_2_1_ and the
# snapshot's date stamp), which Debian's packages drop.  On Linux the module's
# objects are compiled with support/glibc_pins.h, so they ask for old C library
# symbol versions only.  ELF targets follow the Linux rules below, PE targets the
# Windows ones.  Both LuaJITs build at once, each with every core.
set -euo pipefail

target="${1:?usage: build-luajit.sh TARGET OUT}"
out=$(realpath -m "${2:?usage: build-luajit.sh TARGET OUT}")
root=$(cd "$(dirname "$0")/.." && pwd)
. "$root/scripts/targets.sh"
target_row "$target" || { echo "build-luajit.sh: unknown target $target" >&2; exit 2; }
flags="-DLUAJIT_ENABLE_CHECKHOOK"
pins="$root/support/glibc_pins.h"
jobs=$(nproc)

# The entry's make settings ("CC=gcc -m32; HOST_CC=gcc -m32"), one argument each.
cross=()
IFS=';' read -ra settings <<<"$target_luajit"
for setting in "${settings[@]}"; do
  setting=$(trim "$setting")
  [ -n "$setting" ] && [ "$setting" != - ] && cross+=("$setting")
done
cc=gcc   # links the interpreter on Linux: the target's compiler
for setting in "${cross[@]+"${cross[@]}"}"; do [[ $setting == CC=* ]] && cc=${setting#CC=}; done
windows=false
[[ $target_binary == PE* ]] && windows=true
host=1
[ "$target_toolchain" = - ] && host=0
if $windows; then
  # libgcc goes in statically: a Windows server has no libgcc_s_*.dll.
  module_cflags=""
  cross+=(TARGET_LDFLAGS=-static-libgcc TARGET_SHLDFLAGS=-static-libgcc)
else
  module_cflags="-include $pins"
fi

stamp="$out/stamp"
want="upstream source of trixie's luajit, $target ($target_luajit) $flags $module_cflags, paths mapped"
$windows || want+=" $(sha256sum "$pins" | cut -c1-16)"
exe=luajit; $windows && exe=luajit.exe
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$want" ] && [ -f "$out/module/lib/libluajit-module.a" ] \
   && [ -f "$out/bin/$exe" ]; then
  exit 0
fi

rm -rf "$out/module" "$out/host" "$out/bin" "$out/build-module" "$out/build-host" "$stamp"
"$root/scripts/fetch-luajit-source.sh" "$out"

build() {   # build NAME BUILDMODE XCFLAGS TARGET_CFLAGS
  rm -rf "$out/build-$1"
  cp -a "$out/src" "$out/build-$1"
  echo "luajit: building the $1's LuaJIT ($target, $2${3:+, $3}) with $jobs jobs" >&2
  # LuaJIT builds with -g: the map keeps the build's path out of the debug
  # information, and so out of the module's build id.
  make -C "$out/build-$1" -j "$jobs" amalg "${cross[@]+"${cross[@]}"}" BUILDMODE="$2" \
    XCFLAGS="$3 -ffile-prefix-map=$out/build-$1/=" TARGET_CFLAGS="$4" \
    >"$out/build-$1.log" 2>&1 || { tail -n 30 "$out/build-$1.log"; return 1; }
  mkdir -p "$out/$1/include" "$out/$1/lib"
  cp "$out/build-$1"/src/{lua.h,lualib.h,lauxlib.h,luaconf.h,lua.hpp,luajit.h} "$out/$1/include/"
}

# The module's: on Linux position-independent objects, compiled once ("dynamic";
# "mixed" would compile each file a second time without -fPIC, which nothing uses).
module() {
  if $windows; then
    build module static "$flags" ""
    cp "$out/build-module/src/libluajit.a" "$out/module/lib/libluajit-module.a"
    cp "$out/build-module/src/luajit.exe" "$out/bin/"
  else
    build module dynamic "$flags" "$module_cflags"
    local src="$out/build-module/src"
    ar rcs "$out/module/lib/libluajit-module.a" "$src/ljamalg.o" "$src/lj_vm.o"
    $cc -o "$out/bin/luajit" "$src/luajit.o" "$out/module/lib/libluajit-module.a" -lm -ldl -Wl,-E
  fi
}

host_copy() {
  build host dynamic "" ""
  mkdir -p "$out/host/bin"
  if $windows; then
    cp "$out/build-host/src/lua51.dll" "$out/host/bin/"
    cp "$out/build-host/src/libluajit-5.1.dll.a" "$out/host/lib/"
  else
    cp "$out/build-host/src/libluajit.so" "$out/host/lib/libluajit-5.1.so.2"
  fi
}

mkdir -p "$out/bin"
module & module_job=$!
host_job=""
if [ "$host" = 1 ]; then host_copy & host_job=$!; fi
failed=0
wait "$module_job" || failed=1
[ -z "$host_job" ] || wait "$host_job" || failed=1
[ "$failed" = 0 ] || exit 1
rm -rf "$out/build-module" "$out/build-host"
echo "$want" > "$stamp"
echo "luajit: ready in $out" >&2
