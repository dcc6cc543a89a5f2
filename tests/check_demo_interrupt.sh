#!/usr/bin/env bash
# Ctrl-C and SIGTERM end a demo run cleanly.  The demo runs in a tmux pane, a real
# terminal, with its status redrawn in place or printed line by line; once the
# status shows, Ctrl-C is typed into the pane (or SIGTERM sent to the host).  The
# run must end with the summary of every train and the host's exit status 130
# (143), and the screen must hold no leftover of the status block and no echoed ^C.
# Usage: check_demo_interrupt.sh HOST MODULE DEMO_INIT_LUA FRAMEWORK_LUA
set -uo pipefail
host="$1" module="$2" script="$3" framework="$4"
fail=0
scratch=$(mktemp -d)
socket=""
trap '[ -n "$socket" ] && tmux -L "$socket" kill-server 2>/dev/null; rm -rf "$scratch"' EXIT

# Waits up to a minute for the pane to show a line matching the pattern.
wait_for() {
  for _ in $(seq 600); do
    tmux -L "$socket" capture-pane -p -J -t demo >"$scratch/screen" 2>/dev/null
    grep -qE "$1" "$scratch/screen" && return 0
    sleep 0.1
  done
  return 1
}

# how the run is stopped|status mode|exit status
cases=("ctrl-c|inplace|130" "sigterm|inplace|143" "ctrl-c|plain|130")
for i in "${!cases[@]}"; do
  IFS='|' read -r how mode want <<<"${cases[$i]}"
  # A server of its own per case: a new pane must never meet the last one's
  # server while it is still exiting.
  socket="velocitrak-check-$$-$i"
  rm -f "$scratch/pid" "$scratch/status"
  # The shell in the pane ignores both signals so that it lives to record the status.
  tmux -L "$socket" new-session -d -s demo -x 120 -y 40 \
    "trap '' INT TERM; '$host' --module '$module' --lua '$(dirname "$script")' --lua '$framework' --color never '$script' -- --trains 3 --seconds 600 \
       --status $mode & echo \$! >'$scratch/pid'; wait \$!; echo \$? >'$scratch/status'; sleep 600"
  wait_for '^  GT3  sim |\] GT3  sim ' || { echo "$how: the status never showed"; cat "$scratch/screen"; fail=1; continue; }
  if [ "$how" = ctrl-c ]; then tmux -L "$socket" send-keys -t demo C-c; else kill -TERM "$(cat "$scratch/pid")"; fi
  wait_for '^demo: stopped early' || { echo "$how: no closing line"; cat "$scratch/screen"; fail=1; }
  for _ in $(seq 600); do [ -s "$scratch/status" ] && break; sleep 0.1; done
  status=$(cat "$scratch/status" 2>/dev/null || echo none)
  [ "$status" = "$want" ] || { echo "$how: exit status $status, want $want"; fail=1; }
  for train in IC1 RB2 GT3; do
    grep -qE "^demo: train $train: [0-9]+ telemetry" "$scratch/screen" || { echo "$how: no summary of $train"; fail=1; }
  done
  # In place the block must be gone; plain status lines stay, but no echoed ^C.
  leftover='\^C'
  [ "$mode" = inplace ] && leftover='^\[ |^\[ *[0-9.]+s\]|^ +[A-Z]{2}[0-9] +sim|\^C'
  if grep -nE "$leftover" "$scratch/screen"; then
    echo "$how, $mode: the status was left on the screen:"; cat "$scratch/screen"; fail=1
  fi
  tmux -L "$socket" kill-server 2>/dev/null
done
[ $fail -eq 0 ] && echo "check_demo_interrupt: Ctrl-C and SIGTERM end the run cleanly"
exit $fail
