#!/usr/bin/env bash
# Fetches the upstream source of the luajit package of Debian 13 (trixie): OpenResty's
# LuaJIT 2.1 branch, which carries the 2024 security fixes (CVE-2024-25176, -25177,
# -25178) and the later fixes of LuaJIT's out-of-memory paths, and unpacks it into
# OUT/src.  Only the orig tarball is taken (Debian's patches only adapt packaging), so
# its checksum is checked here against the signed Sources index.  The deb-src entries
# and the index live in a private apt directory under OUT, so neither the system's apt
# configuration nor its lists are touched.
set -euo pipefail

out=$(realpath -m "$1")
suite=trixie
package=luajit
rm -rf "$out/src"
mkdir -p "$out/apt/sources.d" "$out/apt/lists/partial" "$out/apt/cache/archives/partial" "$out/download"

cat > "$out/apt/sources.d/debian-src.sources" <<SRC
Types: deb-src
URIs: http://deb.debian.org/debian
Suites: $suite $suite-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg

Types: deb-src
URIs: http://deb.debian.org/debian-security
Suites: $suite-security
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
SRC
apt_opts=(
  -o "Dir::Etc::SourceParts=$out/apt/sources.d" -o "Dir::Etc::SourceList=/dev/null"
  -o "Dir::State::Lists=$out/apt/lists" -o "Dir::Cache=$out/apt/cache"
  -o "APT::Sandbox::User=$(id -un)"
)
echo "luajit: fetching the source of Debian $suite's $package package" >&2
apt-get "${apt_opts[@]}" update -qq
# apt has checked the index against the archive's signature: its URI and SHA-256 of
# the orig tarball are what the download must match.
read -r uri name size hash < <(apt-get "${apt_opts[@]}" source --print-uris -qq "$package" | grep "\.orig\.tar\." | tr -d "'")
[ -n "${hash:-}" ] && [ "${hash%%:*}" = SHA256 ] || { echo "luajit: no orig tarball with a SHA-256 in the index"; exit 1; }
tarball="$out/download/$name"
if ! echo "${hash#SHA256:}  $tarball" | sha256sum -c --status 2>/dev/null; then
  rm -f "$out"/download/*
  /usr/lib/apt/apt-helper "${apt_opts[@]}" download-file "$uri" "$tarball" >/dev/null
fi
echo "${hash#SHA256:}  $tarball" | sha256sum -c --quiet || { echo "luajit: $name does not match the signed index"; exit 1; }
[ "$(stat -c %s "$tarball")" = "$size" ] || { echo "luajit: $name has the wrong size"; exit 1; }

mkdir -p "$out/src"
tar -xf "$tarball" -C "$out/src" --strip-components=1
