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
flags="-DLUAJIT_ENABLE_CHECKHOOK"
stamp="$out/stamp"
if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$flags" ] && [ -f "$out/lib/libluajit-pic.a" ]; then
  exit 0
fi

rm -rf "$out/src" "$out/include" "$out/lib" "$stamp"
mkdir -p "$out/apt/sources.d" "$out/apt/lists/partial" "$out/apt/cache/archives/partial" "$out/download"

# deb-src entries live in a private apt directory so the system configuration stays untouched.
. /etc/os-release
cat > "$out/apt/sources.d/debian-src.sources" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: ${VERSION_CODENAME} ${VERSION_CODENAME}-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: ${VERSION_CODENAME}-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
apt_opts=(
  -o "Dir::Etc::SourceParts=$out/apt/sources.d" -o "Dir::Etc::SourceList=/dev/null"
  -o "Dir::State::Lists=$out/apt/lists" -o "Dir::Cache=$out/apt/cache"
  -o "APT::Sandbox::User=$(id -un)"
)
echo "luajit: fetching Debian's source package"
apt-get "${apt_opts[@]}" update -qq
(cd "$out/download" && apt-get "${apt_opts[@]}" source --download-only -qq luajit)
# apt has checked the files against the signed archive index; dpkg-source only unpacks and patches.
dpkg-source -x "$out"/download/luajit_*.dsc "$out/src" >"$out/unpack.log" 2>&1 \
  || { cat "$out/unpack.log"; exit 1; }

echo "luajit: building (amalgamated, $flags)"
make -C "$out/src" amalg BUILDMODE=mixed XCFLAGS="$flags" >"$out/build.log" 2>&1 \
  || { tail -n 30 "$out/build.log"; exit 1; }

mkdir -p "$out/include" "$out/lib"
cp "$out"/src/src/{lua.h,lualib.h,lauxlib.h,luaconf.h,lua.hpp,luajit.h} "$out/include/"
ar rcs "$out/lib/libluajit-pic.a" "$out/src/src/ljamalg_dyn.o" "$out/src/src/lj_vm_dyn.o"
echo "$flags" > "$stamp"
echo "luajit: ready in $out"
