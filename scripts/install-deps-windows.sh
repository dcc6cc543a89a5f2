#!/usr/bin/env bash
# Installs what the Windows target needs on top of install-deps.sh: the mingw-w64
# cross compiler, gcc-multilib (LuaJIT's 32-bit build tools) and 32-bit Wine, which
# needs the i386 architecture.  Idempotent: nothing changes when all is present.
set -euo pipefail

packages=(g++-mingw-w64-i686 gcc-mingw-w64-i686 gcc-multilib wine wine32:i386)

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "adding the i386 architecture (for 32-bit Wine)"
  $sudo dpkg --add-architecture i386
fi

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
