#!/usr/bin/env bash
# An installed velocitrak-host, run from an addon's folder with no --module and no
# --lua, finds the module installed beside it and takes the addon's lua folder as
# its Lua root.
# Usage: check_installed_host.sh BUILD_DIR
set -uo pipefail
build="$1"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
fail() { echo "check_installed_host: $*" >&2; exit 1; }
cmake --install "$build" --prefix "$scratch/prefix" >"$scratch/install.log" 2>&1 \
    || { cat "$scratch/install.log" >&2; fail "cmake --install failed"; }
addon="$scratch/mytrains"
mkdir -p "$addon/lua/autorun/server" "$addon/lua/railwright" "$addon/lua/mytrains"
cat >"$addon/lua/railwright/sv_velocitrak.lua" <<'LUA'
LoadSystems = {}
function Initialize() end
LUA
: >"$addon/lua/railwright/sh_breakdown.lua"
cat >"$addon/lua/mytrains/ping.lua" <<'LUA'
function Think() SendMessage(1, "ping", "", CurrentTime, 0) end
LUA
cat >"$addon/lua/autorun/server/mytrains.lua" <<'LUA'
Railwright = Railwright or {}
require("velocitrak")
Velocitrak.RegisterSystem("Ping", "mytrains/ping.lua")
local train = {}
Velocitrak.InitializeTrain(train)
hook.Add("Think", "mytrains", function()
  Velocitrak.SetTargetTime(CurTime())
  if Velocitrak.RecvMessage(train) == 1 and not pinged then pinged = true; Msg("mytrains: pinged\n") end
  Velocitrak.Think()
end)
LUA
for where in "$addon" "$addon/lua/autorun/server"; do
  script=lua/autorun/server/mytrains.lua
  [ "$where" = "$addon" ] || script=mytrains.lua
  output=$(cd "$where" && timeout 60 "$scratch/prefix/bin/velocitrak-host" --color never --seconds 0.5 "$script" 2>&1)
  status=$?
  [ "$status" -eq 0 ] || { printf '%s\n' "$output" >&2; fail "run from $where exited $status"; }
  grep -qx 'mytrains: pinged' <<<"$output" || { printf '%s\n' "$output" >&2; fail "run from $where: no answer"; }
done
echo "check_installed_host: the installed host found its module and the addon's lua folder"
