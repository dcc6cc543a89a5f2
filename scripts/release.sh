#!/usr/bin/env bash
# Builds every module this machine can build and lays them out as a server operator
# installs them, in build/release/velocitrak-VERSION.tar.gz with SHA256SUMS.
# The Windows module is included when it has been built (scripts/test-windows.sh).
# The version comes from project(... VERSION ...) in CMakeLists.txt.
set -euo pipefail
cd "$(dirname "$0")/.."
version=$(sed -n 's/^project(velocitrak VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
export SOURCE_DATE_EPOCH="${SOURCE_DATE_EPOCH:-$(git log -1 --format=%ct 2>/dev/null || date +%s)}"

./scripts/build.sh default >/dev/null
name="velocitrak-$version"
stage="build/release/$name"
rm -rf "$stage" "build/release/$name.tar.gz"
mkdir -p "$stage/garrysmod/lua/bin" "$stage/annotations"

objcopy --strip-debug build/default/gmsv_velocitrak_linux64.dll "$stage/garrysmod/lua/bin/gmsv_velocitrak_linux64.dll"
windows_dll=$(ls build/win32*/gmsv_velocitrak_win32.dll 2>/dev/null | head -n 1 || true)
if [ -n "$windows_dll" ]; then
  if command -v i686-w64-mingw32-objcopy >/dev/null; then
    i686-w64-mingw32-objcopy --strip-debug "$windows_dll" "$stage/garrysmod/lua/bin/gmsv_velocitrak_win32.dll"
  else
    cp "$windows_dll" "$stage/garrysmod/lua/bin/"
  fi
else
  echo "release: no Windows module built (run scripts/test-windows.sh first to include it)"
fi
cp annotations/*.lua "$stage/annotations/"
cp README.md "$stage/USER-GUIDE.md"
cp LICENSE "$stage/LICENSE"

(cd "$stage" && find . -type f ! -name SHA256SUMS | LC_ALL=C sort | sed 's|^\./||' | xargs sha256sum > SHA256SUMS)
tar --sort=name --mtime="@$SOURCE_DATE_EPOCH" --owner=0 --group=0 --numeric-owner \
    -czf "build/release/$name.tar.gz" -C build/release "$name"
(cd build/release && sha256sum "$name.tar.gz" > "$name.tar.gz.sha256")
echo "release: build/release/$name.tar.gz"
cat "$stage/SHA256SUMS"
