#!/usr/bin/env python3
"""Prints the contention section's table for docs/PERFORMANCE.md from module_bench's
JSON (--json=PATH of a run with --only=contention or of the whole bench), then each
goal at the default level met or missed.  Given several JSON files (runs of the
same section), every cell is the median of the runs' figures, each ratio taken
within its run."""
import json, sys

LEVELS = ("same", "low", "lowest", "batch", "idle")
DEFAULT_LEVEL = "lowest"


def median(values):
    v = sorted(x for x in values if x is not None)
    n = len(v)
    return None if n == 0 else (v[n // 2] if n % 2 else (v[n // 2 - 1] + v[n // 2]) / 2)


def figure(runs, key):
    """The median over the runs of one figure, None where no run has it."""
    return median([m.get(key) for m in runs])


def f(x, fmt):
    if x is None:
        return "n/a"
    return fmt.format(x * 100) if fmt.endswith(" %") else fmt.format(x)


def per_k(runs, level, name, ks, fmt):
    return " / ".join(f(figure(runs, f"contention.{level}.k{k}.{name}"), fmt) for k in ks)


HEADER = ("| level | the game alone (K = 0) | game's tick rate, K = 4 / 16 / 32, of K = 0 "
          "| trains' cpu of what the game left, K = 16 / 32 | least train behind the others, K = 16 / 32 "
          "| game's `Think` p99 against idle trains, K = 16 / 32 | `RecvMessage` p99, same | `SendMessage` p99, same | a line appended on the game thread: p99, same | `InitializeTrain` printing 20 lines: slowest of 30, same "
          "| idle train's first step: median (p99) | median of `same`'s |")


def table(runs):
    lines = [HEADER, "|---" * HEADER.count(" | ") + "|---|"]
    for level in LEVELS:
        p = f"contention.{level}"
        if figure(runs, p + ".k0.ticks_per_s") is None and figure(runs, p + ".first_step_median_us") is None:
            continue
        alone = (f(figure(runs, p + ".k0.ticks_per_s"), "{:.1f} ticks/s") + ", " +
                 f(figure(runs, p + ".k0.game_cpu_per_tick_ms"), "{:.1f} ms a tick"))
        first = (f(figure(runs, p + ".first_step_median_us"), "{:.0f} us") + " (" +
                 f(figure(runs, p + ".first_step_p99_us"), "{:.0f} us") + ")")
        lines.append(f"| `{level}` | {alone} | {per_k(runs, level, 'tick_rate_of_k0', (4, 16, 32), '{:.2f}')} "
                     f"| {per_k(runs, level, 'trains_cpu_of_left', (16, 32), '{:.2f}')} "
                     f"| {per_k(runs, level, 'least_behind_others', (16, 32), '{:.0f} %')} "
                     f"| {per_k(runs, level, 'think_p99_of_idle_trains', (16, 32), '{:.2f}x')} "
                     f"| {per_k(runs, level, 'recv_p99_of_idle_trains', (16, 32), '{:.2f}x')} "
                     f"| {per_k(runs, level, 'send_p99_of_idle_trains', (16, 32), '{:.2f}x')} "
                     f"| {per_k(runs, level, 'append_p99_of_idle_trains', (16, 32), '{:.2f}x')} "
                     f"| {per_k(runs, level, 'start_p99_of_idle_trains', (16, 32), '{:.2f}x')} "
                     f"| {first} | {f(figure(runs, p + '.first_step_of_same'), '{:.2f}x')} |")
    return lines


# (what, figure names, its peer in the same run, the goal as text, the test of one value)
GOALS = (("game's tick rate", ("k16.tick_rate_of_k0", "k32.tick_rate_of_k0"), "the game alone, K = 0", ">= 0.95",
          lambda x: x >= 0.95),
         ("trains' cpu", ("k16.trains_cpu_of_left", "k32.trains_cpu_of_left"), "the cpu the game left them", ">= 0.90",
          lambda x: x >= 0.90),
         ("least train's steps behind the others'", ("k16.least_behind_others", "k32.least_behind_others"),
          "the mean of the others' steps", "<= 10 %", lambda x: x <= 0.10),
         ("game's calls' p99, worst of Think, RecvMessage, SendMessage, a line appended and InitializeTrain", None, "the same K trains idle", "<= 2x",
          lambda x: x <= 2.0),
         ("idle train's first step, median", ("first_step_of_same",), "level same, the same rounds", "<= 1.1x",
          lambda x: x <= 1.1))


def worst_p99(runs, level, k):
    values = [figure(runs, f"contention.{level}.k{k}.{c}_p99_of_idle_trains") for c in ("think", "recv", "send", "append", "start")]
    values = [x for x in values if x is not None]
    return max(values) if values else None


def goals(runs, level=DEFAULT_LEVEL):
    """(what, values text, peer, goal, met) for each goal at the level; met is None when a figure is missing."""
    out = []
    for what, names, peer, goal, test in GOALS:
        if names is None:
            values = [worst_p99(runs, level, k) for k in (16, 32)]
            shown = "K = 16 / 32: " + " / ".join(f(x, "{:.2f}x") for x in values)
        else:
            values = [figure(runs, f"contention.{level}.{n}") for n in names]
            fmt = "{:.0f} %" if "behind" in what else "{:.2f}x"
            shown = ("K = 16 / 32: " if len(names) > 1 else "") + " / ".join(f(x, fmt) for x in values)
        met = None if None in values else all(test(x) for x in values)
        out.append((what, shown, peer, goal, met))
    return out


def main(paths):
    runs = [json.load(open(p)) for p in paths]
    print("\n".join(table(runs)))
    print()
    for what, shown, peer, goal, met in goals(runs):
        verdict = "not measured" if met is None else ("met" if met else "missed")
        print(f"- `{DEFAULT_LEVEL}`, {what}: {shown} (against {peer}; goal {goal}: {verdict})")


if __name__ == "__main__":
    if len(sys.argv) < 2:
        sys.exit("usage: contention_table.py MODULE_BENCH_JSON [MORE_RUNS.json ...]")
    main(sys.argv[1:])
