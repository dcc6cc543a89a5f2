#!/usr/bin/env bash
# Builds the module for every server the game runs on and lays out one archive as a
# server operator installs it: build/release/velocitrak-VERSION.tar.gz and its
# .sha256.  Inside, velocitrak-VERSION/ holds garrysmod/lua/bin/ (the modules, and
# nothing else under garrysmod/, so copying it over a server installs only them),
# tools/PLATFORM/velocitrak-check[.exe] (the check of an install, one per platform),
# examples/velocitrak_example/ (a small working addon for a test server),
# examples/velocitrak_starter/ (the addon to start one's own from), both with the
# examples' stand-in for the train addon's fixed scripts (the starter also with
# the annotations its .luarc.json reads), annotations/, README.md (the addon
# author's guide), docs/ (the operator's guide and every document the shipped
# ones cite), LICENSE, CHANGELOG.md and SHA256SUMS.
# The same commit gives the same bytes: the commit's time on every file and in the
# modules' build date, sorted names, one owner, fixed modes, gzip -n.  A target that
# does not build, or builds something else than expected, fails the release.
# Usage: release.sh [--dirty] [--no-suites]
#   --dirty      allow uncommitted changes; the archive is then not that of any commit
# Untracked files outside what the release reads (an author's own addon copied
# beside the examples) do not stop it.
#   --no-suites  build each target without running its suite again, for a commit
#                whose suites have passed already (CI, and check-release --rebuild)
set -euo pipefail
cd "$(dirname "$0")/.."
# Every target of the targets table (scripts/targets), each built by test-target.sh,
# which runs the target's suite too, so only a module whose suite passed is shipped.
. scripts/targets.sh

die() { echo "release: $*" >&2; exit 1; }
./scripts/install-deps.sh >/dev/null   # file and binutils, besides what the builds need

dirty_allowed=false
suites=true
for argument in "$@"; do
  case "$argument" in
    --dirty) dirty_allowed=true ;;
    --no-suites) suites=false ;;
    *) die "unknown argument $argument (usage: release.sh [--dirty] [--no-suites])" ;;
  esac
done

version=$(sed -n 's/^project(velocitrak VERSION \([0-9][0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || die "no version in CMakeLists.txt's project()"
git rev-parse --verify -q HEAD >/dev/null || die "not in a git checkout: the archive is made from a commit"
# What the builds and the archive read: a change there, tracked or not, is one the
# commit does not hold.
read_paths=(CMakeLists.txt CMakePresets.json cmake host worker support gamehost tests bench scripts
            annotations docs examples/addon examples/starter examples/railwright README.md LICENSE CHANGELOG.md)
changes=$(git status --porcelain --untracked-files=no; git ls-files --others --exclude-standard -- "${read_paths[@]}")
if [ -n "$changes" ] && ! $dirty_allowed; then
  printf '%s\n' "$changes" >&2
  die "uncommitted changes: commit them, or pass --dirty for an archive of no commit"
fi
export SOURCE_DATE_EPOCH
SOURCE_DATE_EPOCH=$(git log -1 --format=%ct HEAD)

name="velocitrak-$version"
out=build/release
stage="$out/$name"
rm -rf "$stage" "$out/$name.tar.gz" "$out/$name.tar.gz.sha256"
mkdir -p "$stage/garrysmod/lua/bin"

for platform in $(target_names); do
  target_row "$platform"
  kind=$target_file dir=$target_build module=$target_module
  command="./scripts/test-target.sh $platform"
  $suites || command="./scripts/test-target.sh --build-only $platform"
  echo "release: building $module ($command)"
  log="$out/build-$platform.log"
  mkdir -p "$out"
  $command >"$log" 2>&1 || { tail -n 150 "$log" >&2; die "building $module failed (log: $log)"; }
  [ -f "$dir/$module" ] || die "$command left no $dir/$module"
  described=$(file -b "$dir/$module")
  [[ $described == "$kind"* ]] || die "$dir/$module is '$described', not '$kind'"
  checker=velocitrak-check
  [[ $kind == PE* ]] && checker=velocitrak-check.exe
  [ -f "$dir/$checker" ] || die "$command left no $dir/$checker"
  mkdir -p "$stage/tools/$platform"
  # Debug information is for developers; objcopy handles ELF and PE alike, and keeps
  # the PE header's time stamp only when told to preserve dates.
  objcopy --strip-debug --preserve-dates "$dir/$module" "$stage/garrysmod/lua/bin/$module"
  objcopy --strip-debug --preserve-dates "$dir/$checker" "$stage/tools/$platform/$checker"
done

# Tracked files only, so the archive holds what the commit holds.
copy_tracked() {   # copy_tracked SOURCE_DIR DESTINATION_DIR
  git ls-files -z -- "$1" | while IFS= read -r -d '' file; do
    mkdir -p "$2/$(dirname "${file#"$1"/}")"
    cp "$file" "$2/${file#"$1"/}"
  done
}
copy_tracked examples/addon "$stage/examples/velocitrak_example"
copy_tracked examples/starter "$stage/examples/velocitrak_starter"
# Each shipped addon carries the examples' stand-in for the train addon's fixed
# scripts, so that it runs by itself where it is unpacked.
copy_tracked examples/railwright "$stage/examples/velocitrak_example"
copy_tracked examples/railwright "$stage/examples/velocitrak_starter"
copy_tracked annotations "$stage/examples/velocitrak_starter/annotations"
copy_tracked annotations "$stage/annotations"
copy_tracked docs "$stage/docs"
cp README.md "$stage/README.md"
cp LICENSE "$stage/LICENSE"
cp CHANGELOG.md "$stage/CHANGELOG.md"

tests/check_version.sh "$version" - "$stage"/garrysmod/lua/bin/*.dll "$stage"/tools/*/velocitrak-check* >/dev/null \
  || die "a module or check program does not carry version $version"

find "$stage" -type d -exec chmod 755 {} +
find "$stage" -type f -exec chmod 644 {} +
chmod 755 "$stage"/tools/*/velocitrak-check*
(cd "$stage" && find . -type f ! -name SHA256SUMS | sed 's|^\./||' | LC_ALL=C sort | xargs -d '\n' sha256sum > SHA256SUMS)
chmod 644 "$stage/SHA256SUMS"
LC_ALL=C tar --sort=name --format=gnu --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    -cf - -C "$out" "$name" | gzip -n -9 > "$out/$name.tar.gz"
(cd "$out" && sha256sum "$name.tar.gz" > "$name.tar.gz.sha256")

echo "release: $out/$name.tar.gz"
(cd "$stage/garrysmod/lua/bin" && file -- *.dll)
cat "$out/$name.tar.gz.sha256"
