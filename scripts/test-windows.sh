#!/usr/bin/env bash
# Sets up the mingw-w64 cross toolchain and Wine, builds the 32-bit Windows target
# (gmsv_velocitrak_win32.dll, the host program and the whole test suite) into BUILD
# (default build/win32) and runs the suite under Wine, ending in CTest's summary.
set -euo pipefail
cd "$(dirname "$0")/.."
build=$(realpath -m "${1:-build/win32}")
toolchain="$PWD/cmake/mingw-i686.cmake"
jobs=$(nproc)

./scripts/install-deps.sh
./scripts/install-deps-windows.sh

# A Wine prefix of the build's own, 32-bit, quiet, without the Mono and Gecko
# installers (no network for them); its wineserver stays up for the whole run.
export WINEPREFIX="$build/wine" WINEARCH=win32 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml="
mkdir -p "$build"
if [ ! -f "$WINEPREFIX/system.reg" ]; then
  echo "wine: creating the prefix"
  wineboot --init >"$build/wineboot.log" 2>&1 || { cat "$build/wineboot.log"; exit 1; }
  wineserver -w   # the prefix is written when its server ends
fi
wineserver -p
trap 'wineserver -k 2>/dev/null || true' EXIT
# Start Wine's own services now, with no pipe to inherit: started later by a test
# program, they would hold its output pipe open and its reader would never see EOF.
wine cmd /c exit </dev/null >/dev/null 2>&1

# GoogleTest for the target, from the sources Debian ships with libgtest-dev.
if [ ! -f "$build/googletest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "googletest: building for the target"
  cmake -S /usr/src/googletest -B "$build/googletest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$build/googletest" >/dev/null
  cmake --build "$build/googletest-build" -j "$jobs" >/dev/null
  cmake --install "$build/googletest-build" >/dev/null
fi

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELOCITRAK_WERROR=ON -DVELOCITRAK_BENCHMARKS=OFF -DGTest_DIR="$build/googletest/lib/cmake/GTest"
cmake --build "$build" -j "$jobs"
ctest --test-dir "$build" -j "$jobs" --output-on-failure
