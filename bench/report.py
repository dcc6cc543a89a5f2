#!/usr/bin/env python3
"""Merges the benchmark outputs in DIR (ring_bench.txt, module_bench.json, soak.txt)
into results.json, writes results.md (the tables that open docs/PERFORMANCE.md and
the contention section's) and draws game_thread.png and scaling.png with matplotlib."""
import json, os, platform, re, sys

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import contention_table

d = sys.argv[1] if len(sys.argv) > 1 else "bench-results"
m = json.load(open(os.path.join(d, "module_bench.json")))


def read_ring(path):
    ring, current = {}, None
    for line in open(path):
        r = re.match(r"placement (\w+), cpus (\d+),(\d+) \((.*)\)$", line.strip())
        if r:
            current = ring.setdefault(r[1], {"cpus": [int(r[2]), int(r[3])], "why": r[4], "rounds": []})
            continue
        r = re.match(r"\s*(\d+)\s+([\d.]+)M\s+([\d.]+)M\s+([\d.]+)x\s+(\d+)\s+(\d+)\s+([\d.]+)x", line)
        if r and current is not None:
            current["rounds"].append({"ring_msgs_per_s": float(r[2]) * 1e6, "boost_msgs_per_s": float(r[3]) * 1e6,
                                      "throughput_ratio": float(r[4]), "ring_rt_ns": float(r[5]),
                                      "boost_rt_ns": float(r[6]), "rt_boost_over_ring": float(r[7])})
        r = re.match(r"(\w+): median throughput ratio ([\d.]+)x, round trip boost/ring ([\d.]+)x", line)
        if r and r[1] in ring:
            ring[r[1]]["median_throughput_ratio"] = float(r[2])
            ring[r[1]]["median_rt_boost_over_ring"] = float(r[3])
        r = re.match(r"(\w+): raw transfer limit ([\d.]+)M msg/s, ring/limit ([\d.]+)", line)
        if r and r[1] in ring:
            ring[r[1]]["raw_msgs_per_s"] = float(r[2]) * 1e6
            ring[r[1]]["of_raw"] = float(r[3])
    return ring


def read_soak(path):
    if not os.path.exists(path):
        return {}
    for line in open(path):
        r = re.match(r"resident memory with (\d+) idle trains: (\d+) KiB before the churn, (\d+) KiB after it", line)
        if r:
            return {"trains": int(r[1]), "before_kib": int(r[2]), "after_kib": int(r[3])}
    return {}


def median(values):
    v = sorted(values)
    n = len(v)
    return None if n == 0 else (v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2)


ring = read_ring(os.path.join(d, "ring_bench.txt"))
soak = read_soak(os.path.join(d, "soak.txt"))
cpu = "?"
for line in open("/proc/cpuinfo"):
    if line.startswith("model name"):
        cpu = line.split(":", 1)[1].strip()
        break
machine = {"nproc": os.cpu_count(), "cpu": cpu, "kernel": platform.release(), "load": os.getloadavg()[0]}
json.dump({"machine": machine, "ring": ring, "soak": soak, "module": m},
          open(os.path.join(d, "results.json"), "w"), indent=2)


def f(x, fmt="{:.3g}"):
    return "n/a" if x is None else fmt.format(x)


def verdict(ok):
    return "met" if ok else "missed"


rows = []


def row(figure, ours, peer, ratio, goal, command):
    rows.append(f"| {figure} | {ours} | {peer} | {ratio} | {goal} | `{command}` |")


# The game thread: the figure the module exists for.
VARIANTS = (("telemetry_every_1", "telemetry every step"), ("telemetry_every_10", "telemetry every 10 steps"))
for variant, what in VARIANTS:
    p = f"game_thread.{variant}.n16"
    if p + ".ratio" not in m:
        continue
    r = m[p + ".ratio"]
    row(f"Game-thread time per tick, 16 trains, {what}",
        f(m[p + ".module_median_us"], "{:.1f} us median") + ", " + f(m[p + ".module_p99_us"], "{:.0f} us p99"),
        f(m[p + ".inline_median_us"], "{:.1f} us") + ", " + f(m[p + ".inline_p99_us"], "{:.0f} us p99 (systems inline)"),
        f(r, "{:.1f}x less") + f(m[p + ".inline_p99_us"] / m[p + ".module_p99_us"], " (p99: {:.1f}x)"),
        f">= 10x: {verdict(r >= 10)}", "module_bench --only=game_thread")
    b = m[f"game_thread.{variant}.break_even_trains"]
    row(f"Break-even train count, {what}", f(b, "{:.1f} trains"),
        "inline and module lines cross", "-", "-", "module_bench --only=game_thread")

# The 64-train tick against a peer from the same run: (what, ratio key, peer key, peer text, flags).
TICK_PEERS = (("prefetched", "ratio", "without_prefetch_median_us", "the same build without the prefetch", ""),
              ("against an earlier build", "of_baseline", "baseline_median_us",
               "the earlier build's module, same host", " --baseline=MODULE"))
for what, ratio, peer, peer_text, flags in TICK_PEERS:
    if "tick_prefetch.n64." + ratio not in m:
        continue
    r = m["tick_prefetch.n64." + ratio]
    row(f"Game-thread time per tick, 64 trains, telemetry every step, {what}",
        f(m["tick_prefetch.n64.median_us"], "{:.1f} us median"),
        f(m["tick_prefetch.n64." + peer], "{:.1f} us (" + peer_text + ")"),
        f(r, "{:.2f}x"), f"<= 0.6x: {verdict(r <= 0.6)}", "module_bench --only=tick_prefetch" + flags)
if "per_call.recv_message_ratio" in m:
    r, e = m["per_call.recv_message_ratio"], m["per_call.recv_empty_ratio"]
    row("RecvMessage with a message, per call, warm", f(m["per_call.recv_message_ns"], "{:.0f} ns"),
        f(m["per_call.floor_push_five_ns"], "{:.0f} ns (C function pushing the same five values, called the same way)"),
        f(r, "{:.2f}x"), f"<= 2.0x: {verdict(r <= 2.0)}", "module_bench --only=per_call")
    row("RecvMessage on an empty ring, per call", f(m["per_call.recv_empty_ns"], "{:.0f} ns"),
        f(m["per_call.floor_nothing_ns"], "{:.0f} ns (C function doing nothing, called the same way)"),
        f(e, "{:.2f}x"), f"<= 4x: {verdict(e <= 4)}", "module_bench --only=per_call")

for name in ("near", "far"):
    if name not in ring:
        continue
    g = ring[name]
    rounds = g["rounds"]
    tr, rt = g.get("median_throughput_ratio"), g.get("median_rt_boost_over_ring")
    place = f"{name} cpus {g['cpus'][0]},{g['cpus'][1]}"
    row(f"Ring throughput, {place}", f(median([x["ring_msgs_per_s"] for x in rounds]) / 1e6, "{:.1f} M msg/s"),
        f(median([x["boost_msgs_per_s"] for x in rounds]) / 1e6, "{:.1f} M msg/s (boost spsc_queue)"),
        f(tr, "{:.2f}x"), f">= 1.5x: {verdict(tr is not None and tr >= 1.5)}", "ring_bench --rounds=3")
    if "of_raw" in g:
        row(f"Ring against the transfer limit, {place}", f(median([x["ring_msgs_per_s"] for x in rounds]) / 1e6,
            "{:.1f} M msg/s"), f(g["raw_msgs_per_s"] / 1e6, "{:.1f} M msg/s (records copied in bulk)"),
            f(g["of_raw"], "{:.2f}"), f">= 0.35: {verdict(g['of_raw'] >= 0.35)}", "ring_bench --rounds=3")
    row(f"Ring round trip, {place}", f(median([x["ring_rt_ns"] for x in rounds]), "{:.0f} ns"),
        f(median([x["boost_rt_ns"] for x in rounds]), "{:.0f} ns (boost)"), f(rt, "{:.2f}x (boost/ours)"),
        f">= 1.0x: {verdict(rt is not None and rt >= 1.0)}", "ring_bench --rounds=3")

so = m["step_overhead.ratio"]
row("Step, empty Think", f(m["step_overhead.ours_ns_per_step"], "{:.1f} ns"),
    f(m["step_overhead.bare_ns_per_step"], "{:.1f} ns (bare C loop)"), f(so, "{:.2f}x"),
    f"<= 1.0x: {verdict(so <= 1.0)}", "module_bench --only=step_overhead")

cores = int(m["scaling.cores"])
ks = sorted(int(k[len("scaling.k"):].split(".")[0]) for k in m if k.startswith("scaling.k") and k.endswith(".of_processes"))
if ks:
    worst_k = min(ks, key=lambda k: m[f"scaling.k{k}.of_processes"])
    kmax = ks[-1]
    worst = m[f"scaling.k{worst_k}.of_processes"]
    spread = ""
    if f"scaling.k{kmax}.of_processes_min" in m:
        spread = f" ({m[f'scaling.k{kmax}.of_processes_min']:.2f}-{m[f'scaling.k{kmax}.of_processes_max']:.2f})"
    row(f"Scaling, {kmax} trains (aggregate kernel steps/s)", f(m[f"scaling.k{kmax}.trains_steps_per_s"] / 1e6, "{:.2f} M/s"),
        f(m[f"scaling.k{kmax}.processes_steps_per_s"] / 1e6,
          "{:.2f} M/s (K processes of one train, taking turns on the same cpus)"),
        f(m[f"scaling.k{kmax}.of_processes"], "{:.2f}") + spread,
        f">= 0.95 for every K: worst {worst:.2f} at K = {worst_k}, " + verdict(worst >= 0.95), "module_bench --only=scaling")

if soak:
    g = soak["after_kib"] / soak["before_kib"]
    row(f"Resident memory after train churn, {soak['trains']} idle trains", f(soak["after_kib"] / 1024, "{:.1f} MiB"),
        f(soak["before_kib"] / 1024, "{:.1f} MiB (same trains before the churn)"), f(g, "{:.2f}x"),
        f"<= 1.25x: {verdict(g <= 1.25)}", "velocitrak-soak 30 64")

row("Lua to Lua round trips (game -> worker -> game)", f(m["lua_to_lua.round_trips_per_s"] / 1e6, "{:.2f} M/s"),
    "-", "-", "-", "module_bench --only=lua_to_lua")
row("Round trip, game spinning", f(m["round_trip.fast.median_us"], "{:.1f} us median") + ", "
    + f(m["round_trip.fast.p99_us"], "{:.1f} us p99"), "-", "-", "-", "module_bench --only=round_trip")
row("Round trip, game at tick rate", f(m["round_trip.tick.median_us"] / 1000, "{:.1f} ms median") + ", "
    + f(m["round_trip.tick.p99_us"] / 1000, "{:.1f} ms p99"), f(m["round_trip.tick.tick_us"] / 1000, "{:.1f} ms (one tick)"),
    f(m["round_trip.tick.median_us"] / m["round_trip.tick.tick_us"], "{:.2f} ticks"), "-", "module_bench --only=round_trip")
for k in (1, 16, 64, 256):
    p = f"idle.k{k}"
    if p + ".ratio" in m:
        row(f"Idle, {k} train{'s' if k > 1 else ''} (cores busy)", f(m[p + ".trains_cores"], "{:.3f}"),
            f(m[p + ".bare_cores"], "{:.3f} (bare 1 ms poll threads)"), f(m[p + ".ratio"], "{:.2f}x"), "-",
            "module_bench --only=idle")
# A caught-up worker's wait, against the 1 ms poll and the floor (bare threads
# sleeping until the same tick times) in the same run.
TICKING = (("worker_cores", "workers' CPU (cores busy)", "{:.3f}", "{:.2f}x", 0.2),
           ("wakeups_per_train_s", "wakeups per train per second", "{:.0f}", "{:.3f}x", 0.15),
           ("delay_median_us", "first step after SetTargetTime, median", "{:.0f} us", "{:.2f}x", 0.2))
for k in (16, 64):
    p = f"ticking.k{k}.j0"
    if p + ".worker_cores" not in m:
        continue
    for name, what, fmt, ratio_fmt, goal in TICKING:
        r = m[f"{p}.{name}_ratio"]
        peer = f(m[f"{p}.poll_{name}"], fmt + " (1 ms poll)")
        ratio = f(r, ratio_fmt)
        if f"{p}.floor_{name}" in m:
            peer += "; " + f(m[f"{p}.floor_{name}"], fmt + " (floor: bare sleepers)")
            ratio += " (floor " + f(m[f"{p}.floor_{name}"] / m[f"{p}.poll_{name}"], ratio_fmt) + ")"
        row(f"Ticking at 66.7 Hz, {k} trains: {what}", f(m[f"{p}.{name}"], fmt), peer, ratio,
            f"<= {goal}x: {verdict(r <= goal)}", "module_bench --only=ticking")
if "ticking.added_ns_per_tick" in m:
    a = m["ticking.added_ns_per_tick"]
    row("SetTargetTime's added game-thread time per tick", f(a, "{:.0f} ns"),
        f(m["ticking.set_simulation_fps_ns"], "{:.0f} ns (SetSimulationFPS, the same store alone)"), "-",
        f"<= 1 us: {verdict(a <= 1000)}", "module_bench --only=ticking")
s = m["start.initialize_train_median_us"]
row("InitializeTrain, empty scripts, after a stop", f(s, "{:.0f} us median") + ", " +
    f(m["start.initialize_train_p99_us"], "{:.0f} us p99"),
    f(m["start.bare_newstate_openlibs_close_median_us"], "{:.0f} us (bare Lua state)"),
    f(s / m["start.bare_newstate_openlibs_close_median_us"], "{:.1f}x"), "-", "module_bench --only=start")
if "start.floor_median_us" in m:
    floor = (f(m["start.floor_median_us"], "{:.0f} us") + " (Lua state " +
             f(m["start.bare_newstate_openlibs_close_median_us"], "{:.0f} us") + ", one thread started " +
             f(m["start.floor_thread_median_us"], "{:.0f} us") + ", two rings " +
             f(m["start.floor_two_rings_median_us"], "{:.0f} us") + ")")
    r = m["start.initialize_train_of_floor"]
    row("InitializeTrain against its floor, after a stop (its thread kept)", f(s, "{:.0f} us median"), floor,
        f(r, "{:.2f}x"), f"<= 1.3x: {verdict(r <= 1.3)}", "module_bench --only=start")
if "start.new_thread_floor_median_us" in m:
    r = m["start.new_thread_initialize_train_of_floor"]
    t = m["start.new_thread_initialize_train_median_us"]
    ready = m.get("start.new_thread_found_one_ready_share")
    what = "back to back beside running trains" + (f(ready * 100, " ({:.0f}% found a thread ready)") if ready is not None
                                                   else ", on a new thread")
    row("InitializeTrain against its floor, " + what, f(t, "{:.0f} us median"),
        f(m["start.new_thread_floor_median_us"], "{:.0f} us (the same parts, sampled beside the running trains)"),
        f(r, "{:.2f}x") + f(t / m["start.floor_median_us"], " ({:.2f}x the floor after a stop)"),
        f"<= 1.3x: {verdict(r <= 1.3)}", "module_bench --only=start")
if "start.after_a_start_floor_median_us" in m:
    r = m["start.after_a_start_initialize_train_of_floor"]
    row("InitializeTrain against its floor, after a start that readied the next thread",
        f(m["start.after_a_start_initialize_train_median_us"], "{:.0f} us median"),
        f(m["start.after_a_start_floor_median_us"], "{:.0f} us (the same parts, sampled beside the running trains)"),
        f(r, "{:.2f}x"), f"<= 1.3x: {verdict(r <= 1.3)}", "module_bench --only=start")
r = m["start.resident_kib_per_train"]
row("Resident memory per idle train", f(r, "{:.0f} KiB"), "1 MiB (limit)", f(r / 1024, "{:.2f}"),
    f"< 1 MiB: {verdict(r < 1024)}", "module_bench --only=start")

# Busy trains beside the game on two cpus, at the default worker priority level.
for what, shown, peer, goal, met in contention_table.goals([m]):
    if met is not None:
        row(f"Busy trains on two cpus, level {contention_table.DEFAULT_LEVEL}: {what}", "-", peer, shown,
            f"{goal}: {verdict(met)}", "module_bench --only=contention")

md = [f"Machine: {machine['nproc']} CPUs, {machine['cpu']}, Linux {machine['kernel']}, "
      f"load average {machine['load']:.1f} when the report was written.", "",
      "| figure | ours | peer or limit, same run | ratio | goal | command |", "|---|---|---|---|---|---|"] + rows

counts = sorted({int(k.split(".n")[1].split(".")[0]) for k in m if k.startswith("game_thread.") and ".n" in k})
for variant, what in VARIANTS:
    p = f"game_thread.{variant}"
    if f"{p}.break_even_trains" not in m:
        continue
    md += ["", f"Game-thread time per tick, {what} "
           f"(break-even at {m[p + '.break_even_trains']:.1f} trains; module: {m[p + '.module_us_fixed']:.1f} us "
           f"fixed + {m[p + '.module_us_per_train']:.2f} us per train, inline: {m[p + '.inline_us_per_train']:.2f} us per train):",
           "", "| trains | inline median | inline p99 | module median | module p99 | inline / module | driver alone |",
           "|---|---|---|---|---|---|---|"]
    for n in counts:
        q = f"{p}.n{n}"
        md.append(f"| {n} | {m[q + '.inline_median_us']:.1f} us | {m[q + '.inline_p99_us']:.0f} us | "
                  f"{m[q + '.module_median_us']:.1f} us | {m[q + '.module_p99_us']:.0f} us | {m[q + '.ratio']:.1f}x | "
                  f"{f(m.get(q + '.floor_median_us'), '{:.1f} us')} |")

STAGES = (("host", "stop, reap, CurTime"), ("state", "Lua state and libraries"), ("chunks", "module's chunks"),
          ("file_read", "file.Read"), ("scripts", "scripts, LoadSystems, Initialize"), ("record", "record and rings"),
          ("bind", "binding"), ("thread", "thread"))
if "start.stage_state_median_us" in m:
    md += ["", "Where InitializeTrain's time goes (medians per stage, us):", "",
           "| start | " + " | ".join(what for _, what in STAGES) + " |", "|---" * (len(STAGES) + 1) + "|"]
    for key, what in (("start.", "after a stop"), ("start.new_thread_", "back to back"),
                      ("start.after_a_start_", "after a start")):
        if f"{key}stage_state_median_us" in m:
            md.append(f"| {what} | " + " | ".join(f(m.get(f"{key}stage_{name}_median_us"), "{:.1f}")
                                                   for name, _ in STAGES) + " |")

groups = int(m.get("scaling.groups", 0))
md += ["", f"Scaling (aggregate steps per second of the numeric kernel; the sides take turns on the same K cpus, "
       f"medians of {groups} groups of slices, each ratio from one group):", "",
       "| K | K trains, one process | K processes, one train each | trains / processes | quartiles | min-max "
       "| one train | K trains / (K x one) | game state, one after another |",
       "|---|---|---|---|---|---|---|---|---|"]
for k in ks:
    q = f"scaling.k{k}"
    g = lambda name, form="{:.2f}": f(m.get(q + name), form)
    md.append(f"| {k} | {m[q + '.trains_steps_per_s'] / 1e6:.2f} M/s | {m[q + '.processes_steps_per_s'] / 1e6:.2f} M/s | "
              f"{m[q + '.of_processes']:.2f} | {g('.of_processes_q1')}-{g('.of_processes_q3')} | "
              f"{g('.of_processes_min')}-{g('.of_processes_max')} | {m[q + '.one_train_steps_per_s'] / 1e6:.2f} M/s | "
              f"{g('.efficiency')} | {m[q + '.game_state_steps_per_s'] / 1e6:.2f} M/s |")
contention = contention_table.table([m])
if len(contention) > 2:
    md += ["", "Busy trains beside the game on two cpus, per worker priority level (see the contention section):", ""]
    md += contention
open(os.path.join(d, "results.md"), "w").write("\n".join(md) + "\n")
print("\n".join(md))

import matplotlib
matplotlib.use("Agg")
import matplotlib.pyplot as plt

title = f"{machine['nproc']} CPUs, {machine['cpu']}"
fig, ax = plt.subplots(figsize=(7, 4.5))
for (variant, what), colour in zip(VARIANTS, ("tab:blue", "tab:orange")):
    p = f"game_thread.{variant}"
    if f"{p}.break_even_trains" not in m:
        continue
    label = what
    ax.plot(counts, [m[f"{p}.n{n}.inline_median_us"] for n in counts], "s--", color=colour,
            label=f"inline in the game's state, {label}")
    ax.plot(counts, [m[f"{p}.n{n}.module_median_us"] for n in counts], "o-", color=colour,
            label=f"through the module, {label}")
q = "game_thread.telemetry_every_1"
if all(f"{q}.n{n}.floor_median_us" in m for n in counts):
    ax.plot(counts, [m[f"{q}.n{n}.floor_median_us"] for n in counts], ":", color="gray",
            label="the driver alone (the game's share in both)")
ax.set_xscale("log", base=2)
ax.set_yscale("log")
ax.set_xticks(counts)
ax.set_xticklabels([str(n) for n in counts])
ax.set_xlabel("trains (demo addon's systems, 100 steps/s, 66.7 ticks/s)")
ax.set_ylabel("game-thread time per tick, median (us)")
ax.set_title(f"Game-thread cost per tick; {title}")
ax.grid(True, which="both", alpha=0.3)
ax.legend(fontsize=8)
fig.tight_layout()
fig.savefig(os.path.join(d, "game_thread.png"), dpi=110)

fig, ax = plt.subplots(figsize=(7, 4.5))
ax.plot(ks, [m[f"scaling.k{k}.trains_steps_per_s"] / 1e6 for k in ks], "o-", label="K trains in one process")
ax.plot(ks, [m[f"scaling.k{k}.processes_steps_per_s"] / 1e6 for k in ks], "^-", label="K processes of one train")
ax.plot(ks, [0.95 * m[f"scaling.k{k}.processes_steps_per_s"] / 1e6 for k in ks], "--", color="gray",
        label="goal: 0.95 x K processes")
ax.plot(ks, [m[f"scaling.k{k}.game_state_steps_per_s"] / 1e6 for k in ks], "s-", label="K copies in the game's Lua state")
ax.set_xlabel("K (trains)")
ax.set_ylabel("aggregate steps per second (millions)")
ax.set_title(f"Scaling, numeric kernel Think; {title}")
ax.grid(True, alpha=0.3)
ax.legend()
fig.tight_layout()
fig.savefig(os.path.join(d, "scaling.png"), dpi=110)
