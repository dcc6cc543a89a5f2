#!/usr/bin/env bash
# Builds and runs every benchmark and a 30-second churn soak, then writes
# OUTDIR/results.json, OUTDIR/results.md (the tables of docs/PERFORMANCE.md) and the
# plots OUTDIR/game_thread.png and OUTDIR/scaling.png.
# Installs what it needs (the build's packages and python3-matplotlib for the plot).
# usage: ./scripts/bench.sh [OUTDIR]   (default bench-results)
# VELOCITRAK_BENCH_BASELINE=MODULE also times the 64-train tick of another build's
# testing module (e.g. an earlier commit's build/default/velocitrak_testing.dll).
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
cmake --build --preset default -j "$(nproc)" --target ring_bench module_bench velocitrak-soak
mkdir -p "$out"
build/default/bench/ring_bench --rounds=3 | tee "$out/ring_bench.txt"
baseline=()
[ -z "${VELOCITRAK_BENCH_BASELINE:-}" ] || baseline=(--baseline="$VELOCITRAK_BENCH_BASELINE")
build/default/bench/module_bench --json="$out/module_bench.json" ${baseline[@]+"${baseline[@]}"} | tee "$out/module_bench.txt"
build/default/velocitrak-soak 30 64 | tee "$out/soak.txt"
/usr/bin/python3 bench/report.py "$out"
/usr/bin/python3 bench/ticking_table.py "$out/module_bench.json" > "$out/ticking.md"
