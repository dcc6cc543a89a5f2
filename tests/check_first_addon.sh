#!/usr/bin/env bash
# A new author's five steps from README.md, with the addon renamed as step 1
# invites: step 1's copy command run as written (in a scratch home), lua/starter/
# renamed to lua/mytrains/ and the game side to mytrains.lua, the addon linted in
# its folder with its own configuration (clean, and a misspelt global caught), its
# editor settings finding the annotations, then step 3's command on the renamed
# files ending with the summary step 4 shows.
# Usage: check_first_addon.sh SOURCE_DIR HOST MODULE LUACHECK
set -uo pipefail
src="$1" host="$2" module="$3" luacheck="$4"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check_first_addon: $*" >&2; exit 1; }
# The indented command lines of a step, joined, its line continuations removed.
step_command() {
  awk -v step="$1" -v until="$2" '$0 ~ step {on = 1; next} on && $0 ~ until {exit}
      on && /^       / {sub(/^ +/, ""); printf "%s ", $0}' "$src/README.md" | sed 's/\\ //g'
}

copy=$(step_command '\*\*Copy the starter\*\*' '^   It holds')
[ -n "$copy" ] || fail "no copy command in step 1"
mkdir -p "$scratch/home"
(cd "$src" && HOME="$scratch/home" bash -c "$copy") || fail "step 1's command failed: $copy"
addon="$scratch/home/mytrains"
[ -f "$addon/lua/autorun/server/starter.lua" ] || fail "step 1 made no $addon"

mv "$addon/lua/starter" "$addon/lua/mytrains"
mv "$addon/lua/autorun/server/starter.lua" "$addon/lua/autorun/server/mytrains.lua"
sed -i 's|"starter/|"mytrains/|' "$addon/lua/autorun/server/mytrains.lua"
grep -q '"mytrains/speedometer.lua"' "$addon/lua/autorun/server/mytrains.lua" || fail "no RegisterSystem path to rename"

lint=$(cd "$addon" && "$luacheck" --no-color --codes . 2>&1) || { printf '%s\n' "$lint" >&2; fail "luacheck on the renamed addon"; }
echo 'speedometr.speed = 1   -- a misspelt name' >>"$addon/lua/mytrains/speedometer.lua"
lint=$(cd "$addon" && "$luacheck" --no-color --codes . 2>&1) && fail "luacheck missed a misspelt global in lua/mytrains/"
grep -q "global variable 'speedometr'" <<<"$lint" || { printf '%s\n' "$lint" >&2; fail "luacheck's complaint"; }
sed -i '$d' "$addon/lua/mytrains/speedometer.lua"

libraries=$(sed -n 's/.*"workspace.library": \[\(.*\)\].*/\1/p' "$addon/.luarc.json" | tr -d '" ' | tr ',' ' ')
found=""
for library in $libraries; do [ -f "$addon/$library/velocitrak.lua" ] && found=$library; done
[ -n "$found" ] || fail ".luarc.json's libraries ($libraries) hold no annotations in the copied addon"

run=$(step_command '\*\*Run it in the host\*\*' 'runs ten')
shown=$(awk '/\*\*Read the summary/ {on = 1; next} on && /^         train 1:/ {sub(/^       /, ""); print; exit}' "$src/README.md")
[ -n "$run" ] && [ -n "$shown" ] || fail "no step 3 command or step 4 summary in README.md"
run=${run//build\/default\/velocitrak-host/$host}
run=${run//build\/default\/gmsv_velocitrak_linux64.dll/$module}
run=${run//autorun\/server\/starter.lua/autorun\/server\/mytrains.lua}
output=$(cd "$src" && HOME="$scratch/home" timeout 60 bash -c "$run" 2>&1)
status=$?
[ "$status" -eq 0 ] || { printf '%s\n' "$output" >&2; fail "step 3's run of the renamed addon exited $status"; }
grep -qxF "$shown" <<<"$output" || { printf '%s\n' "$output" >&2; fail "the run does not end as step 4 shows ($shown)"; }
grep -q 'Registering system Speedometer \[mytrains/speedometer.lua\]' <<<"$output" || fail "the renamed system was not registered"
echo "check_first_addon: the five steps ran with the addon renamed"
