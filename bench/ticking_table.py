#!/usr/bin/env python3
"""Prints the ticking section's tables for docs/PERFORMANCE.md from module_bench's
JSON (--json=PATH of a run with --only=ticking or of the whole bench): every
figure per K and jitter beside its peers, then each goal met or missed.  The
game thread's tick is shown twice: as the game ticks (sleeping between ticks), and
kept awake (spinning between ticks), which leaves out what its cpu's idle state
costs the next tick and so shows the module's own part."""
import json, sys

m = json.load(open(sys.argv[1]))
KS, JS = (1, 16, 64), (0, 2, 4)


def spin(j):
    return "none" if j == 0 else f"0-{j} ms"


def ticks(j):
    return "Regular ticks" if j == 0 else f"{spin(j)} spin"


def g(k, j, name):
    return m[f"ticking.k{k}.j{j}.{name}"]


print("| Trains | Spin before each call | Workers' CPU (cores): wait / poll / floor | Wakeups per train per s: wait / poll / floor "
      "| CPU per wakeup (us): wait / floor | First step, median (us): wait / poll / floor "
      "| First step, p99 (us): wait / poll / floor | Game thread's tick (us): wait / poll "
      "| Game thread's tick, kept awake (us): wait / poll |")
print("|---|---|---|---|---|---|---|---|---|")
for k in KS:
    for j in JS:
        print(f"| {k} | {spin(j)} | {g(k, j, 'worker_cores'):.4f} / {g(k, j, 'poll_worker_cores'):.4f} / {g(k, j, 'floor_worker_cores'):.4f} "
              f"({g(k, j, 'worker_cores_ratio'):.2f}x) "
              f"| {g(k, j, 'wakeups_per_train_s'):.0f} / {g(k, j, 'poll_wakeups_per_train_s'):.0f} / {g(k, j, 'floor_wakeups_per_train_s'):.0f} "
              f"({g(k, j, 'wakeups_per_train_s_ratio'):.3f}x) "
              f"| {g(k, j, 'worker_us_per_wakeup'):.1f} / {g(k, j, 'floor_us_per_wakeup'):.1f} ({g(k, j, 'us_per_wakeup_floor_ratio'):.2f}x) "
              f"| {g(k, j, 'delay_median_us'):.0f} / {g(k, j, 'poll_delay_median_us'):.0f} / {g(k, j, 'floor_delay_median_us'):.0f} "
              f"({g(k, j, 'delay_median_us_ratio'):.2f}x) "
              f"| {g(k, j, 'delay_p99_us'):.0f} / {g(k, j, 'poll_delay_p99_us'):.0f} / {g(k, j, 'floor_delay_p99_us'):.0f} "
              f"({g(k, j, 'delay_p99_us_ratio'):.2f}x) "
              f"| {g(k, j, 'tick_median_us'):.1f} / {g(k, j, 'poll_tick_median_us'):.1f} ({g(k, j, 'tick_median_us_ratio'):.2f}x); "
              f"drain {g(k, j, 'tick_drain_median_us'):.1f} / {g(k, j, 'poll_tick_drain_median_us'):.1f}, "
              f"send {g(k, j, 'tick_send_median_us'):.1f} / {g(k, j, 'poll_tick_send_median_us'):.1f}, "
              f"SetTargetTime {g(k, j, 'tick_target_median_us'):.2f} / {g(k, j, 'poll_tick_target_median_us'):.2f} "
              f"| {g(k, j, 'awake_tick_median_us'):.1f} / {g(k, j, 'awake_poll_tick_median_us'):.1f} ({g(k, j, 'awake_tick_median_us_ratio'):.2f}x); "
              f"drain {g(k, j, 'awake_tick_drain_median_us'):.1f} / {g(k, j, 'awake_poll_tick_drain_median_us'):.1f}, "
              f"send {g(k, j, 'awake_tick_send_median_us'):.1f} / {g(k, j, 'awake_poll_tick_send_median_us'):.1f}, "
              f"SetTargetTime {g(k, j, 'awake_tick_target_median_us'):.2f} / {g(k, j, 'awake_poll_tick_target_median_us'):.2f} |")

goals = []


def goal(what, value, limit, fmt="{:.2f}x"):
    goals.append((what, fmt.format(value), f"<= {limit}x", "met" if value <= limit else "missed"))


for j in (2, 4):
    for k in KS:
        goal(f"{ticks(j)}, {k} train{'s' * (k > 1)}: first-step p99 against the poll's", g(k, j, "delay_p99_us_ratio"), 1.0)
        goal(f"{ticks(j)}, {k} train{'s' * (k > 1)}: first-step median against the poll's", g(k, j, "delay_median_us_ratio"), 1.0)
for k in KS:
    goal(f"Regular ticks, {k} train{'s' * (k > 1)}: first-step median against the poll's", g(k, 0, "delay_median_us_ratio"), 0.2)
goal("Regular ticks, 64 trains: first-step p99 against the floor's", g(64, 0, "delay_p99_us_floor_ratio"), 2.0)
for k in KS:
    goal(f"Regular ticks, {k} train{'s' * (k > 1)}: workers' CPU against the poll's", g(k, 0, "worker_cores_ratio"), 0.2)
    goal(f"Regular ticks, {k} train{'s' * (k > 1)}: workers' CPU against bare 1 ms sleepers'", g(k, 0, "worker_cores_bare_1ms_ratio"), 0.2)
    for j in (2, 4):
        goal(f"{ticks(j)}, {k} train{'s' * (k > 1)}: workers' CPU against the poll's", g(k, j, "worker_cores_ratio"), 0.5)
    goal(f"Regular ticks, {k} train{'s' * (k > 1)}: wakeups against the poll's", g(k, 0, "wakeups_per_train_s_ratio"), 0.15)
    for j in JS:
        goal(f"{ticks(j)}, {k} train{'s' * (k > 1)}: CPU per wakeup against a bare sleeper's", g(k, j, "us_per_wakeup_floor_ratio"), 1.5)
for k in (16, 64):
    for j in JS:
        goal(f"{ticks(j)}, {k} trains: game thread's tick against the poll's", g(k, j, "tick_median_us_ratio"), 1.05)
        goal(f"{ticks(j)}, {k} trains: game thread's tick against the poll's, the game thread kept awake (the module's part)",
             g(k, j, "awake_tick_median_us_ratio"), 1.05)
print()
print("| Goal | Figure | Limit | |")
print("|---|---|---|---|")
for what, value, limit, verdict in goals:
    print(f"| {what} | {value} | {limit} | {verdict} |")
