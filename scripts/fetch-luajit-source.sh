#!/usr/bin/env bash
# Fetches Debian's luajit2 source package (the maintained LuaJIT 2.1 branch) and
# unpacks it, Debian's patches applied, into OUT/src, with the three LuaJIT security
# fixes of 2024 that Debian backported to its luajit package and not to luajit2
# (CVE-2024-25176, -25177, -25178), taken from that package.  The deb-src entries
# live in a private apt directory under OUT so the system configuration stays
# untouched.
set -euo pipefail

out=$(realpath -m "$1")
rm -rf "$out/src"
mkdir -p "$out/apt/sources.d" "$out/apt/lists/partial" "$out/apt/cache/archives/partial" "$out/download"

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
rm -f "$out"/download/luajit*
(cd "$out/download" && apt-get "${apt_opts[@]}" source --download-only -qq luajit2 luajit)
# apt has checked the files against the signed archive index; dpkg-source only unpacks and patches.
rm -rf "$out/luajit-src"
for package in luajit2:src luajit:luajit-src; do
  dpkg-source -x "$out"/download/"${package%%:*}"_*.dsc "$out/${package#*:}" >"$out/unpack.log" 2>&1 \
    || { cat "$out/unpack.log"; exit 1; }
done

fixes="$out/luajit-src/debian/patches"
for cve in CVE-2024-25176 CVE-2024-25177; do
  patch -d "$out/src" -p1 -s --no-backup-if-mismatch <"$fixes/$cve.patch"
done
# luajit2 already has the first step of the change that CVE-2024-25178's first hunk
# makes to lj_err_mem, so that hunk cannot apply; its other hunks do, and the
# function gets the fix's final form here.
if ! patch -d "$out/src" -p1 --no-backup-if-mismatch -r - <"$fixes/CVE-2024-25178.patch" >"$out/patch.log" 2>&1 \
   && ! { grep -qx "1 out of 4 hunks FAILED" "$out/patch.log" && grep -q "^Hunk #1 FAILED" "$out/patch.log"; }; then
  cat "$out/patch.log"; exit 1
fi
perl -0pi -e 's{(lj_vm_unwind_c\(L->cframe, LUA_ERRMEM\);\n)  if \(curr_funcisL\(L\)\) L->top = curr_topL\(L\);\n}{$1  if (curr_funcisL(L)) {\n    L->top = curr_topL(L);\n    if (LJ_UNLIKELY(L->top > tvref(L->maxstack))) {\n      /* The current Lua frame violates the stack. Replace it with a dummy. */\n      L->top = L->base;\n      setframe_gc(L->base - 1 - LJ_FR2, obj2gco(L), LJ_TTHREAD);\n    }\n  }\n}' "$out/src/src/lj_err.c"
grep -q "The current Lua frame violates the stack" "$out/src/src/lj_err.c" \
  || { echo "luajit: CVE-2024-25178's lj_err_mem change did not apply"; exit 1; }
rm -rf "$out/luajit-src"
