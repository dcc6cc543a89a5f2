#!/usr/bin/env bash
# Sets everything up, builds, and runs the bundled demo addon in the emulated game
# host, saying what it does at each stage.  The demo's flags (--trains N,
# --seconds S, --fps HZ, --status WHEN) go to the addon; any other arguments go to
# velocitrak-host (for instance --color never).  Ctrl-C ends the run early, with
# the summary; the exit status is then 130 (143 for SIGTERM).
set -euo pipefail
cd "$(dirname "$0")/.."

# One line on stderr and status 2, before anything is built; the addon makes the
# same checks when it runs (examples/demo/lua/init.lua).
usage_error() { echo "demo.sh: $1 (see ./scripts/demo.sh --help)" >&2; exit 2; }
accepts() {
  case "$1" in
    --trains) echo "a whole number >= 1" ;;
    --seconds|--fps) echo "a number > 0" ;;
    --status) echo "auto, inplace or plain" ;;
  esac
}
valid() {
  case "$1" in
    --trains) [[ "$2" =~ ^[1-9][0-9]*$ ]] ;;
    --seconds|--fps) [[ "$2" =~ ^[0-9]*\.?[0-9]+$ && ! "$2" =~ ^[0.]*$ ]] ;;
    --status) [[ "$2" =~ ^(auto|inplace|plain)$ ]] ;;
  esac
}

host_args=()
demo_args=()
trains=4 seconds=8
while [ $# -gt 0 ]; do
  case "$1" in
    --trains|--seconds|--fps|--status)
      [ $# -ge 2 ] || usage_error "$1 needs a value: $(accepts "$1")"
      valid "$1" "$2" || usage_error "$1 wants $(accepts "$1"), not '$2'"
      [ "$1" = --trains ] && trains="$2"
      [ "$1" = --seconds ] && seconds="$2"
      demo_args+=("$1" "$2"); shift 2 ;;
    --help|-h)
      cat <<'USAGE'
usage: ./scripts/demo.sh [--trains N] [--seconds S] [--fps HZ] [--status WHEN] [HOST OPTION...]
Sets up, builds and runs the demo addon in the emulated game host.
  --trains N        trains to start, a whole number >= 1 (default 4)
  --seconds S       game seconds to run before stopping the trains, > 0 (default 8)
  --fps HZ          simulation steps per second, > 0 (default 100)
  --status WHEN     auto, inplace or plain: redraw the status in place (auto: on a terminal)
Other arguments go to velocitrak-host (build/default/velocitrak-host --help lists
them), for instance --color never.  Ctrl-C ends the run early with its summary.
USAGE
      exit 0 ;;
    *) host_args+=("$1"); shift ;;
  esac
done

stage() { echo "demo: $*"; }
mkdir -p build
log=build/demo-setup.log
: >"$log"
# Runs one setup stage into the log; on failure shows the log's end.
run_stage() {
  "$@" >>"$log" 2>&1 || { echo "demo: that failed; the end of $log:" >&2; tail -n 25 "$log" >&2; exit 1; }
}

[ -x build/default/velocitrak-host ] ||
  stage "first run: under a minute on 2 cores (LuaJIT and the build), plus any Debian packages to install; later runs start in seconds"
stage "checking the Debian packages (installs what is missing; asks for sudo when not root)"
run_stage ./scripts/install-deps.sh
if [ -f build/luajit/stamp ]; then
  stage "configuring"
else
  stage "configuring, and building the module's LuaJIT from its source with $(nproc) jobs (first run only)"
fi
run_stage cmake --preset default
stage "building the module and the emulated game host"
run_stage cmake --build --preset default -j "$(nproc)" --target velocitrak_module velocitrak-host
stage "ready after ${SECONDS} s; running the demo addon ($trains trains, $seconds s; Ctrl-C stops early)"
exec build/default/velocitrak-host --module build/default/gmsv_velocitrak_linux64.dll \
    --lua examples/demo/lua --lua examples/railwright/lua \
    ${host_args[@]+"${host_args[@]}"} examples/demo/lua/init.lua -- ${demo_args[@]+"${demo_args[@]}"}
