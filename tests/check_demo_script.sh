#!/usr/bin/env bash
# The demo's flags and stages.  Each bad flag, given to scripts/demo.sh and to the
# demo addon in the host, is one line on stderr and status 2.  scripts/demo.sh runs
# from a scratch copy with stand-ins for install-deps.sh, cmake and the host, so
# nothing is built: a bad flag or --help stops it before any stage; a good run
# says each stage in order (and, the first time, how long the first run takes and
# that it builds LuaJIT); a failed stage shows the end of its log and exits 1.
# Usage: check_demo_script.sh SOURCE_DIR HOST MODULE
set -uo pipefail
src="$1" host="$2" module="$3"
fail=0
problem() { echo "check_demo_script: $*"; fail=1; }
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# flags|what the demo says is wrong (both say it; each adds where the help is)
bad_flags=(
  "--trains x|--trains wants a whole number >= 1, not 'x'"
  "--trains 0|--trains wants a whole number >= 1, not '0'"
  "--trains 1.5|--trains wants a whole number >= 1, not '1.5'"
  "--seconds -1|--seconds wants a number > 0, not '-1'"
  "--seconds 0.0|--seconds wants a number > 0, not '0.0'"
  "--seconds 1e3|--seconds wants a number > 0, not '1e3'"
  "--fps 0x10|--fps wants a number > 0, not '0x10'"
  "--status sometimes|--status wants auto, inplace or plain, not 'sometimes'"
  "--trains 2 --fps|--fps needs a value: a number > 0"
)

mkdir -p "$scratch/demo/scripts" "$scratch/bin"
cp "$src/scripts/demo.sh" "$scratch/demo/scripts/"
cat >"$scratch/demo/scripts/install-deps.sh" <<'STANDIN'
#!/bin/sh
echo "install-deps" >>"$STANDIN_LOG"
STANDIN
cat >"$scratch/bin/cmake" <<'STANDIN'
#!/bin/sh
echo "cmake $*" >>"$STANDIN_LOG"
if [ -n "${CMAKE_FAILS:-}" ]; then echo "stand-in cmake failed"; exit 1; fi
case "$1" in
  --preset) mkdir -p build/luajit && : >build/luajit/stamp ;;   # as the first configure builds LuaJIT
  --build) mkdir -p build/default
           printf '#!/bin/sh\necho "host $*"\n' >build/default/velocitrak-host
           chmod +x build/default/velocitrak-host ;;
esac
STANDIN
chmod +x "$scratch/demo/scripts/"*.sh "$scratch/bin/cmake"
export STANDIN_LOG="$scratch/standin.log"
demo() { PATH="$scratch/bin:$PATH" "$scratch/demo/scripts/demo.sh" "$@" 2>&1; }

for case in "${bad_flags[@]}"; do
  IFS=' ' read -r -a flags <<<"${case%%|*}"
  what="${case#*|}"
  : >"$STANDIN_LOG"
  output=$(demo "${flags[@]}"); status=$?
  [ "$status" -eq 2 ] || problem "demo.sh ${flags[*]}: status $status, want 2"
  [ "$output" = "demo.sh: $what (see ./scripts/demo.sh --help)" ] || problem "demo.sh ${flags[*]} said: $output"
  [ -s "$STANDIN_LOG" ] && problem "demo.sh ${flags[*]} went on to: $(cat "$STANDIN_LOG")"
  output=$("$host" --module "$module" "$src/examples/demo/lua/init.lua" -- "${flags[@]}" 2>&1); status=$?
  [ "$status" -eq 2 ] || problem "the addon with ${flags[*]}: status $status, want 2"
  [ "$output" = "demo: $what (see --help)" ] || problem "the addon with ${flags[*]} said: $output"
done
output=$("$host" --module "$module" "$src/examples/demo/lua/init.lua" -- --trians 2 2>&1); status=$?
[ "$status" -eq 2 ] && [ "$output" = "demo: unknown flag --trians; the flags are --trains, --seconds, --fps and --status (see --help)" ] ||
  problem "the addon with --trians: status $status: $output"

: >"$STANDIN_LOG"
output=$(demo --help); status=$?
[ "$status" -eq 0 ] && [[ "$output" == "usage: ./scripts/demo.sh "* ]] || problem "demo.sh --help: status $status: $output"
[ -s "$STANDIN_LOG" ] && problem "demo.sh --help went on to: $(cat "$STANDIN_LOG")"

first_run=$'demo: first run: under a minute on 2 cores (LuaJIT and the build), plus any Debian packages to install; later runs start in seconds\n'
checking=$'demo: checking the Debian packages (installs what is missing; asks for sudo when not root)\n'
luajit=$'demo: configuring, and building the module\'s LuaJIT from its source with N jobs (first run only)\n'
stages=$'demo: configuring\n'
stages+=$'demo: building the module and the emulated game host
demo: ready after N s; running the demo addon (3 trains, 2 s; Ctrl-C stops early)
host --module build/default/gmsv_velocitrak_linux64.dll --lua examples/demo/lua --lua examples/railwright/lua --color never examples/demo/lua/init.lua -- --trains 3 --seconds 2'
for run in first again; do
  output=$(cd "$scratch/demo" && demo --trains 3 --color never --seconds 2); status=$?
  output=$(sed -E 's/ready after [0-9]+ s/ready after N s/; s/with [0-9]+ jobs/with N jobs/' <<<"$output")
  want="$checking$stages"
  [ "$run" = first ] && want="$first_run$checking$luajit${stages#*$'\n'}"
  [ "$status" -eq 0 ] || problem "$run run: status $status"
  [ "$output" = "$want" ] || problem "$run run said:"$'\n'"$output"
done

: >"$STANDIN_LOG"
output=$(cd "$scratch/demo" && CMAKE_FAILS=1 demo); status=$?
[ "$status" -eq 1 ] || problem "a failed stage: status $status, want 1"
grep -qxF "demo: that failed; the end of build/demo-setup.log:" <<<"$output" &&
  grep -qxF "stand-in cmake failed" <<<"$output" || problem "a failed stage said:"$'\n'"$output"
grep -q "^host" <<<"$output" && problem "the demo ran after a failed stage"

[ $fail -eq 0 ] && echo "check_demo_script: flags, stages and a failed stage as expected"
exit $fail
