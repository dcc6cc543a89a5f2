#!/usr/bin/env bash
# The machine's own ceiling for the scaling benchmark: K separate luajit processes
# (Debian's luajit) each run the same kernel a million steps; aggregate steps per
# second of wall time against K.  No module involved.
# usage: bench/machine_scaling.sh [K...]   (default 1 2 4 8 and the core count)
set -euo pipefail
kernel="$(cd "$(dirname "$0")" && pwd)/lua/worker/kernel.lua"
script=$(mktemp --suffix=.lua)
trap 'rm -f "$script"' EXIT
printf 'SendMessage = function() end\ndofile("%s")\nfor _ = 1, 1000000 do Think() end\n' "$kernel" > "$script"
luajit "$script"   # fails loudly here if the kernel does not run
ks=("$@")
[ ${#ks[@]} -gt 0 ] || ks=(1 2 4 8 "$(nproc)")
for k in "${ks[@]}"; do
  start=$(date +%s.%N)
  for _ in $(seq "$k"); do luajit "$script" & done
  wait
  end=$(date +%s.%N)
  awk -v k="$k" -v s="$start" -v e="$end" 'BEGIN { r = k / (e - s); printf "K=%d  %.2f M steps/s  (%.2f per process)\n", k, r, r / k }'
done
