#!/usr/bin/env bash
# Builds one target's module, host program and whole test suite, and runs the suite
# where the target runs, ending in CTest's summary and the LuaJIT suite's figure:
#   test-target.sh [--build-only] TARGET [BUILD]
# --build-only builds and runs nothing (a commit whose suites have passed already).
# TARGET is a platform of the targets table (scripts/targets: linux64, linux, win32,
# win64), which gives its toolchain file, build folder (BUILD overrides it) and
# whether it runs under Wine; linux64, the machine's own, is ./scripts/test.sh's
# default preset.  Each other target builds its own LuaJITs (BUILD/luajit) and
# GoogleTest (BUILD/googletest).
set -euo pipefail
cd "$(dirname "$0")/.."
. scripts/targets.sh
build_only=false
if [ "${1:-}" = --build-only ]; then build_only=true; shift; fi
target="${1:?usage: test-target.sh [--build-only] $(target_names | paste -sd '|') [BUILD]}"
target_row "$target" || { echo "test-target.sh: unknown target $target" >&2; exit 2; }
if [ "$target_toolchain" = - ]; then
  if $build_only; then exec ./scripts/build.sh default; else exec ./scripts/test.sh default; fi
fi
toolchain="$PWD/$target_toolchain"
build=$(realpath -m "${2:-$target_build}")
jobs=$(nproc)
./scripts/install-deps.sh "$target"
mkdir -p "$build"

if [ "$target_wine" != - ]; then
  # A Wine prefix of the build's own, of the target's width; its wineserver stays
  # up for the whole run.
  target_wine_env "$build"
  if [ ! -f "$WINEPREFIX/system.reg" ]; then
    echo "wine: creating the $target prefix"
    wineboot --init >"$build/wineboot.log" 2>&1 || { cat "$build/wineboot.log"; exit 1; }
    wineserver -w   # the prefix is written when its server ends
  fi
  wineserver -p
  trap 'wineserver -k 2>/dev/null || true' EXIT
  # Start Wine's own services now, with no pipe to inherit: started later by a test
  # program, they would hold its output pipe open and its reader would never see EOF.
  wine cmd /c exit </dev/null >/dev/null 2>&1
fi

# GoogleTest for the target, from the sources Debian ships with libgtest-dev.
if [ ! -f "$build/googletest/lib/cmake/GTest/GTestConfig.cmake" ]; then
  echo "googletest: building for $target"
  cmake -S /usr/src/googletest -B "$build/googletest-build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
    -DCMAKE_BUILD_TYPE=Release -DBUILD_GMOCK=OFF -DCMAKE_INSTALL_PREFIX="$build/googletest" >/dev/null
  cmake --build "$build/googletest-build" -j "$jobs" >/dev/null
  cmake --install "$build/googletest-build" >/dev/null
fi

cmake -S . -B "$build" -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DVELOCITRAK_WERROR=ON -DVELOCITRAK_BENCHMARKS=OFF -DGTest_DIR="$build/googletest/lib/cmake/GTest" >/dev/null
cmake --build "$build" -j "$jobs"
$build_only && exit 0
status=0
# Wine's launcher now and then fails to start a program at all ("Application could
# not be started ... ShellExecuteEx failed") when many start at once; a test that
# failed is run again, up to twice, so only a failure that repeats counts.
repeat=()
[ "$target_wine" = - ] || repeat=(--repeat until-pass:3)
ctest --test-dir "$build" -j "$jobs" --output-on-failure "${repeat[@]}" || status=$?
cat "$build/luajit-suite.txt" 2>/dev/null || true
exit $status
