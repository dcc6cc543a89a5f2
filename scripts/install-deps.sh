#!/usr/bin/env bash
# Installs the Debian packages the build, the tests and the benchmarks need, and
# those of the targets named (the platforms of scripts/targets):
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
# Each target's own, from the targets table (scripts/targets); a package of another
# architecture (wine32:i386) needs that architecture added first.
. "$(dirname "$0")/targets.sh"
architectures=()
for target in "$@"; do
  target_row "$target" || { echo "install-deps.sh: unknown target $target" >&2; exit 2; }
  [ "$target_packages" = - ] && continue
  for p in $target_packages; do
    packages+=("$p")
    [[ $p == *:* ]] && architectures+=("${p##*:}")
  done
done

sudo=""
[ "$(id -u)" -eq 0 ] || sudo="sudo"
for architecture in ${architectures[@]+"${architectures[@]}"}; do
  dpkg --print-foreign-architectures | grep -qx "$architecture" && continue
  echo "adding the $architecture architecture (a target's packages are of it)"
  $sudo dpkg --add-architecture "$architecture"
done

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

echo "installing: ${missing[*]}"
$sudo apt-get update -qq
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends "${missing[@]}"
