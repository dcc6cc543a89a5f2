#!/usr/bin/env bash
# Checks the archive scripts/release.sh made, as an operator would use it: its
# checksums, a module for each platform of the targets table, each for the system its name
# says and carrying the version, nothing under garrysmod/ but those modules, and the
# example and starter addons run with each of the archive's own modules in the
# emulated host (natively, or under Wine for Windows), and each platform's
# tools/PLATFORM/velocitrak-check runs in the unpacked archive as an operator runs
# it, passes its own cases with that platform's module, and needs nothing of ours.  With --rebuild it then makes
# the release again in a fresh clone of the same commit, in another directory, and
# compares the two archives byte for byte.
# Usage: check-release.sh [--rebuild]
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD
# Each platform's module file, what `file -b` says of it and the host program that
# runs it here come from the targets table (scripts/targets).
. scripts/targets.sh
declare -A platform_of=()
for platform in $(target_names); do
  target_row "$platform"
  platform_of[$target_module]=$platform
done

rebuild=false
case "${1:-}" in
  "") ;;
  --rebuild) rebuild=true ;;
  *) echo "usage: check-release.sh [--rebuild]" >&2; exit 2 ;;
esac

failures=0
fail() { echo "check-release: FAIL: $*" >&2; failures=$((failures + 1)); }
ok() { echo "check-release: ok: $*"; }

version=$(sed -n 's/^project(velocitrak VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
name="velocitrak-$version"
archive="build/release/$name.tar.gz"
[ -f "$archive" ] || { echo "check-release: no $archive: run scripts/release.sh first" >&2; exit 1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

(cd build/release && sha256sum --quiet -c "$name.tar.gz.sha256") && ok "archive checksum" || fail "archive checksum"
# Every entry carries the time of the commit it was made from.
made=$(TZ=UTC0 tar -tvzf "$archive" --full-time "$name/LICENSE" | awk '{print $4 " " $5}')
head_time=$(TZ=UTC0 git log -1 --format=%cd --date=format-local:'%Y-%m-%d %H:%M:%S' HEAD)
[ "$made" = "$head_time" ] && ok "made from the checkout's commit" \
  || fail "the archive was made at '$made', the checkout's commit is of '$head_time': run scripts/release.sh again"
tar -xzf "$archive" -C "$scratch"
top="$scratch/$name"
[ -d "$top" ] || { echo "check-release: the archive has no $name/" >&2; exit 1; }
if (cd "$top" && sha256sum --quiet --strict -c SHA256SUMS); then ok "SHA256SUMS"; else fail "SHA256SUMS"; fi
listed=$(cut -d' ' -f3- "$top/SHA256SUMS" | LC_ALL=C sort)
present=$(cd "$top" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort)
[ "$listed" = "$present" ] && ok "SHA256SUMS lists every file" || fail "SHA256SUMS and the files differ"

for file in LICENSE README.md docs/OPERATORS.md docs/REFERENCE.md CHANGELOG.md \
    annotations/velocitrak.lua annotations/velocitrak_worker.lua \
    examples/velocitrak_example/lua/autorun/server/velocitrak_example.lua \
    examples/velocitrak_starter/lua/autorun/server/starter.lua \
    examples/velocitrak_example/lua/railwright/sv_velocitrak.lua examples/velocitrak_starter/lua/railwright/sv_velocitrak.lua \
    examples/velocitrak_starter/.luacheckrc examples/velocitrak_starter/.luarc.json; do
  [ -f "$top/$file" ] || fail "missing $file"
done
# Copying garrysmod/ over a server must install the modules and nothing else: an
# addon there would run at every start and could replace the train addon's scripts.
extra=$(cd "$top" && find garrysmod -mindepth 1 ! -path garrysmod/lua ! -path garrysmod/lua/bin \
    ! -path 'garrysmod/lua/bin/gmsv_velocitrak_*.dll' | LC_ALL=C sort)
[ -z "$extra" ] && ok "garrysmod/ holds only lua/bin/'s modules" \
  || fail "garrysmod/ ships more than lua/bin/'s modules: $(echo $extra)"
# The starter's editor settings find the annotations it carries, also once the
# starter is moved out of the archive (as an author copies it).
cp -r "$top/examples/velocitrak_starter" "$scratch/mytrains"
libraries=$(sed -n 's/.*"workspace.library": \[\(.*\)\].*/\1/p' "$scratch/mytrains/.luarc.json" | tr -d '" ' | tr ',' ' ')
found=""
for library in $libraries; do
  [ -f "$scratch/mytrains/$library/velocitrak.lua" ] && found=$library && break
done
[ -n "$found" ] && ok "the starter's .luarc.json finds its annotations ($found), also moved out of the archive" \
  || fail "the starter's .luarc.json libraries '$libraries' hold no velocitrak.lua once it is moved"
rm -rf "$scratch/mytrains"
# Every document a shipped document cites (a sibling NAME.md, docs/NAME.md,
# ../README.md) is shipped too, where the citation points.
uncited=$failures
for doc in $(cd "$top" && find . -name '*.md' ! -path './examples/*' | sed 's|^\./||'); do
  for cited in $(grep -oE '(\.\./|docs/|[^/A-Za-z_.]|^)[A-Z][A-Z_]*\.md' "$top/$doc" | sed -E 's/^[^./A-Za-z]//' | sort -u); do
    case "$cited" in
      docs/*) target=$cited ;;
      ../*) target=$(dirname "$doc")/$cited ;;
      *) target=$(dirname "$doc")/$cited; [ -f "$top/$target" ] || target=$cited ;;
    esac
    [ -f "$top/$target" ] || fail "$doc cites $cited, which the archive does not hold"
  done
done
[ "$failures" -eq "$uncited" ] && ok "every document the shipped documents cite is shipped"
if (cd "$top/examples/velocitrak_starter" && luacheck --no-color -q . >/dev/null); then
  ok "the starter passes luacheck where it is unpacked"
else
  fail "luacheck on examples/velocitrak_starter"
fi

# The platform's velocitrak-check from the archive: run in the unpacked archive with
# no argument, it finds and opens that platform's module; its own cases pass; it
# needs nothing beyond the C library (check_runtime_deps.sh).  Under Wine for
# Windows, in the prefix scripts/test-target.sh made for that build.
check_install() {   # check_install PLATFORM (after target_row PLATFORM)
  local platform="$1" checker="tools/$1/velocitrak-check" run output
  [ "$target_wine" = - ] || checker+=.exe
  [ -f "$top/$checker" ] || { fail "missing $checker"; return; }
  run="$top/$checker"
  if [ "$target_wine" != - ]; then
    target_wine_env "$root/$target_build"
    [ -f "$WINEPREFIX/system.reg" ] || { echo "check-release: $checker: no Wine prefix in $target_build to run it in"; return; }
    run="$scratch/velocitrak-check-$platform.sh"
    printf '#!/usr/bin/env bash\nset -o pipefail\nwine %q "$@" 2>&1 | tr -d "\\r"\n' "$top/$checker" >"$run"
    chmod +x "$run"
  fi
  if output=$(cd "$top" && timeout 60 "$run" 2>&1) && grep -qx 'velocitrak-check: ok: the module loaded, opened and closed' <<<"$output" \
      && grep -qE '^Railwright: DLL initialized \(built ' <<<"$output" && grep -qE '^Railwright: Running with [0-9]+ processors/cores$' <<<"$output" \
      && grep -qE '^C library: .+' <<<"$output"; then
    ok "$checker opens the archive's $platform module: $(grep '^C library:' <<<"$output")"
  else
    fail "$checker in the unpacked archive:"; printf '%s\n' "$output" >&2
  fi
  if tests/check_install_check.sh "$run" "$top/garrysmod/lua/bin/$target_module" "$platform" "$version" \
      >"$scratch/install-check-$platform.log"; then
    ok "$checker: its cases pass"
  else
    fail "$checker: tests/check_install_check.sh $run ..."; grep -v '^ok: ' "$scratch/install-check-$platform.log" >&2
  fi
  tests/check_runtime_deps.sh "$top/$checker" >/dev/null && ok "$checker needs nothing of ours beside it" \
    || fail "$checker: tests/check_runtime_deps.sh $top/$checker"
}

for file in "${!platform_of[@]}"; do
  [ -f "$top/garrysmod/lua/bin/$file" ] || fail "no module for ${platform_of[$file]}"
done
modules=("$top"/garrysmod/lua/bin/gmsv_velocitrak_*.dll)
for module in "${modules[@]}"; do
  file=${module##*/}
  platform=${platform_of[$file]:-}
  if [ -z "$platform" ]; then fail "$file: no such platform"; continue; fi
  target_row "$platform"
  expected=$target_file
  described=$(file -b "$module")
  [[ $described == "$expected"* ]] && ok "$file: $expected" || fail "$file is '$described'"
  tests/check_version.sh "$version" - "$module" >/dev/null && ok "$file: version $version" \
    || fail "$file: version (tests/check_version.sh $version - $module)"
  check_install "$platform"
  program=$(target_host_program "$platform")
  if [ ! -x "$program" ]; then
    echo "check-release: $file: no host program built here to run the example with"
    continue
  fi
  if [ "$target_wine" != - ]; then
    target_wine_env "$root/$target_build"   # the prefix scripts/test-target.sh made for that build
  fi
  if tests/check_example_addon.sh "$program" "$module" "$top/examples/velocitrak_example" >/dev/null; then
    ok "$file: the example addon runs"
  else
    fail "$file: the example addon (tests/check_example_addon.sh $program $module ...)"
  fi
  if tests/check_starter.sh "$program" "$module" "$top/examples/velocitrak_starter" >/dev/null; then
    ok "$file: the starter addon runs"
  else
    fail "$file: the starter addon (tests/check_starter.sh $program $module ...)"
  fi
done

if $rebuild; then
  commit=$(git rev-parse HEAD)
  echo "check-release: making the release again from $commit in $scratch/clone"
  git clone -q --no-hardlinks "$root" "$scratch/clone"
  git -C "$scratch/clone" checkout -q --detach "$commit"
  # The suites ran for this commit already; the rebuild only has to give the same bytes.
  if "$scratch/clone/scripts/release.sh" --no-suites >"$scratch/rebuild.log" 2>&1; then
    if cmp -s "$archive" "$scratch/clone/build/release/$name.tar.gz"; then
      ok "the same commit gave the same archive in another directory"
    else
      fail "the rebuilt archive differs:"
      diff "$top/SHA256SUMS" "$scratch/clone/build/release/$name/SHA256SUMS" >&2 || true
    fi
  else
    tail -n 150 "$scratch/rebuild.log" >&2
    fail "the release did not build again in a fresh clone"
  fi
fi

if [ "$failures" -gt 0 ]; then
  echo "check-release: $failures check(s) failed"
  exit 1
fi
echo "check-release: $archive is sound"
