#!/usr/bin/env bash
# Fetches Debian's luajit2 source package (the maintained LuaJIT 2.1 branch) and unpacks it, Debian's patches applied,
# into OUT/src.  The deb-src entries live in a private apt directory under OUT so
# the system configuration stays untouched.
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
(cd "$out/download" && apt-get "${apt_opts[@]}" source --download-only -qq luajit2)
# apt has checked the files against the signed archive index; dpkg-source only unpacks and patches.
dpkg-source -x "$out"/download/luajit2_*.dsc "$out/src" >"$out/unpack.log" 2>&1 \
  || { cat "$out/unpack.log"; exit 1; }
