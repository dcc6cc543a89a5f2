#!/usr/bin/env bash
# Builds and runs every benchmark, then writes bench-results/results.json,
# bench-results/results.md (a markdown table) and bench-results/scaling.png.
# Installs what it needs (the build's packages and python3-matplotlib for the plot).
# usage: ./scripts/bench.sh [OUTDIR]   (default bench-results)
set -euo pipefail
cd "$(dirname "$0")/.."
out="${1:-bench-results}"
./scripts/install-deps.sh
if ! dpkg-query -W -f='${Status}' python3-matplotlib 2>/dev/null | grep -q "install ok installed"; then
  sudo=""; [ "$(id -u)" -eq 0 ] || sudo="sudo"
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends python3-matplotlib
fi
cmake --preset default >/dev/null
cmake --build --preset default -j "$(nproc)" --target ring_bench module_bench
mkdir -p "$out"
build/default/bench/ring_bench --rounds=5 | tee "$out/ring_bench.txt"
build/default/bench/module_bench --json="$out/module_bench.json" | tee "$out/module_bench.txt"
/usr/bin/python3 bench/report.py "$out"
