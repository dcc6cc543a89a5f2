#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need, and
# those of the targets named (linux, win32, win64; linux64 needs nothing more):
#   install-deps.sh [TARGET...]
# Idempotent: packages already present are left alone.
set -euo pipefail

packages=(
  build-essential cmake pkg-config dpkg-dev xz-utils binutils file
  libluajit-5.1-dev luajit
  libgtest-dev libgmock-dev libbenchmark-dev libboost-dev
  clang-14 libclang-rt-14-dev
  lua-check
  tmux
)
i386=0
for target in "$@"; do
  case "$target" in
    linux64) ;;
    linux) packages+=(gcc-multilib g++-multilib) ;;
    # LuaJIT's build tools for a 32-bit target are 32-bit programs; 32-bit Wine
    # needs the i386 architecture.
    win32) packages+=(gcc-mingw-w64-i686 g++-mingw-w64-i686 gcc-multilib wine wine32:i386); i386=1 ;;
    win64) packages+=(gcc-mingw-w64-x86-64 g++-mingw-w64-x86-64 wine wine64) ;;
    *) echo "install-deps.sh: unknown target $target" >&2; exit 2 ;;
  esac
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
if [ $i386 -eq 1 ] && ! dpkg --print-foreign-architectures | grep -qx i386; then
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
