#!/usr/bin/env python3
"""Merges the benchmark outputs in DIR into results.json, writes results.md (the
markdown table of docs/PERFORMANCE.md) and draws scaling.png with matplotlib."""
import json, os, platform, re, sys

d = sys.argv[1] if len(sys.argv) > 1 else "bench-results"
m = json.load(open(os.path.join(d, "module_bench.json")))

ring = {"rounds": []}
for line in open(os.path.join(d, "ring_bench.txt")):
    r = re.match(r"\s*(\d+)\s+([\d.]+)M\s+([\d.]+)M\s+([\d.]+)x\s+(\d+)\s+(\d+)\s+([\d.]+)x", line)
    if r:
        ring["rounds"].append({"ring_msgs_per_s": float(r[2]) * 1e6, "boost_msgs_per_s": float(r[3]) * 1e6,
                               "throughput_ratio": float(r[4]), "ring_rt_ns": float(r[5]),
                               "boost_rt_ns": float(r[6]), "rt_boost_over_ring": float(r[7])})
    r = re.match(r"median throughput ratio ([\d.]+)x, round trip boost/ring ([\d.]+)x", line)
    if r:
        ring["median_throughput_ratio"], ring["median_rt_boost_over_ring"] = float(r[1]), float(r[2])
    r = re.match(r"cpus (\d+),(\d+)", line)
    if r:
        ring["cpus"] = [int(r[1]), int(r[2])]

cpu = "?"
for line in open("/proc/cpuinfo"):
    if line.startswith("model name"):
        cpu = line.split(":", 1)[1].strip()
        break
machine = {"nproc": os.cpu_count(), "cpu": cpu, "kernel": platform.release()}
json.dump({"machine": machine, "ring": ring, "module": m}, open(os.path.join(d, "results.json"), "w"), indent=2)

def f(x, fmt="{:.3g}"):
    return "n/a" if x is None else fmt.format(x)

rows = []
def row(what, ours, base, ratio, goal, met):
    rows.append(f"| {what} | {ours} | {base} | {ratio} | {goal} | {met} |")

rt = ring.get("median_throughput_ratio"), ring.get("median_rt_boost_over_ring")
row("Ring throughput, 152-byte messages (median of rounds)",
    f(ring["rounds"] and sorted(r["ring_msgs_per_s"] for r in ring["rounds"])[len(ring["rounds"]) // 2] / 1e6, "{:.1f} M/s"),
    f(ring["rounds"] and sorted(r["boost_msgs_per_s"] for r in ring["rounds"])[len(ring["rounds"]) // 2] / 1e6, "{:.1f} M/s"),
    f(rt[0], "{:.2f}x"), "-", "-")
row("Ring ping-pong round trip",
    f(ring["rounds"] and sorted(r["ring_rt_ns"] for r in ring["rounds"])[len(ring["rounds"]) // 2], "{:.0f} ns"),
    f(ring["rounds"] and sorted(r["boost_rt_ns"] for r in ring["rounds"])[len(ring["rounds"]) // 2], "{:.0f} ns"),
    f(rt[1], "{:.2f}x (boost/ours)"), "-", "-")
row("Lua to Lua round trips (game -> worker -> game)", f(m["lua_to_lua.round_trips_per_s"] / 1e6, "{:.2f} M/s"),
    "-", "-", "-", "-")
so = m["step_overhead.ratio"]
row("Step, empty Think", f(m["step_overhead.ours_ns_per_step"], "{:.1f} ns"),
    f(m["step_overhead.bare_ns_per_step"], "{:.1f} ns (bare loop)"), f(so, "{:.2f}x"), "<= 1.15x",
    "met" if so <= 1.15 else "missed")
row("Round trip, game spinning", f(m["round_trip.fast.median_us"], "{:.1f} us median") + ", "
    + f(m["round_trip.fast.p99_us"], "{:.1f} us p99"), "-", "-", "-", "-")
row("Round trip, game at tick rate", f(m["round_trip.tick.median_us"] / 1000, "{:.1f} ms median") + ", "
    + f(m["round_trip.tick.p99_us"] / 1000, "{:.1f} ms p99"), f(m["round_trip.tick.tick_us"] / 1000, "{:.1f} ms tick"),
    "-", "-", "-")
cores = int(m["scaling.cores"])
ks = sorted(int(k[len("scaling.k"):].split(".")[0]) for k in m if k.startswith("scaling.k") and k.endswith(".efficiency"))
worst = min(m[f"scaling.k{k}.efficiency"] for k in ks)
kmax = ks[-1]
row(f"Scaling, {kmax} trains (aggregate steps/s)", f(m[f"scaling.k{kmax}.trains_steps_per_s"] / 1e6, "{:.2f} M/s"),
    f(m[f"scaling.k{kmax}.game_state_steps_per_s"] / 1e6, "{:.2f} M/s (game state)"),
    f(m[f"scaling.k{kmax}.trains_steps_per_s"] / m[f"scaling.k{kmax}.game_state_steps_per_s"], "{:.1f}x"),
    ">= 0.8 K x one train", f"worst {worst:.2f} of K x one: " + ("met" if worst >= 0.8 else "missed"))
for k in (1, 16, 64, 256):
    p = f"idle.k{k}"
    if p + ".ratio" in m:
        r = m[p + ".ratio"]
        row(f"Idle, {k} train{'s' if k > 1 else ''} (cores busy)", f(m[p + ".trains_cores"], "{:.3f}"), f(m[p + ".bare_cores"], "{:.3f} (bare threads)"),
            f(r, "{:.2f}x"), "<= 1.2x", "met" if r <= 1.2 else "missed")
s = m["start.initialize_train_median_us"]
row("InitializeTrain, empty scripts", f(s, "{:.0f} us median") + ", " + f(m["start.initialize_train_p99_us"], "{:.0f} us p99"),
    f(m["start.bare_newstate_openlibs_close_median_us"], "{:.0f} us (bare state)"),
    f(s / m["start.bare_newstate_openlibs_close_median_us"], "{:.1f}x"), "< 1 ms", "met" if m["start.initialize_train_p99_us"] < 1000 else "missed")
r = m["start.resident_kib_per_train"]
row("Resident memory per idle train", f(r, "{:.0f} KiB"), "-", "-", "< 1 MiB", "met" if r < 1024 else "missed")

md = [f"Machine: {machine['nproc']} CPUs, {machine['cpu']}, Linux {machine['kernel']}.", "",
      "| benchmark | ours | baseline | ratio | goal | verdict |", "|---|---|---|---|---|---|"] + rows
md += ["", "Scaling (aggregate steps per second of the numeric kernel):", "",
       "| K | trains | game state, one after another | trains / (K x one train) |", "|---|---|---|---|"]
for k in ks:
    md.append(f"| {k} | {m[f'scaling.k{k}.trains_steps_per_s'] / 1e6:.2f} M/s | {m[f'scaling.k{k}.game_state_steps_per_s'] / 1e6:.2f} M/s"
              f" | {m[f'scaling.k{k}.efficiency']:.2f} |")
open(os.path.join(d, "results.md"), "w").write("\n".join(md) + "\n")
print("\n".join(md))

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt
one = m["scaling.k1.trains_steps_per_s"]
fig, ax = plt.subplots(figsize=(7, 4.5))
ax.plot(ks, [m[f"scaling.k{k}.trains_steps_per_s"] / 1e6 for k in ks], "o-", label="K trains (Velocitrak)")
ax.plot(ks, [m[f"scaling.k{k}.game_state_steps_per_s"] / 1e6 for k in ks], "s-", label="K copies in the game's Lua state")
ax.plot(ks, [k * one / 1e6 for k in ks], ":", color="gray", label="K x one train")
ax.plot(ks, [0.8 * k * one / 1e6 for k in ks], "--", color="gray", label="goal: 0.8 x K x one train")
ax.set_xlabel("K (trains)")
ax.set_ylabel("aggregate steps per second (millions)")
ax.set_title(f"Scaling, numeric kernel Think; {machine['nproc']} CPUs, {machine['cpu']}")
ax.grid(True, alpha=0.3)
ax.legend()
fig.tight_layout()
fig.savefig(os.path.join(d, "scaling.png"), dpi=110)
