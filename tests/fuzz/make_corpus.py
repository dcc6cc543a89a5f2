#!/usr/bin/env python3
"""Writes the seed corpus: a few runs that reach each kind of step.

Each step is an op byte and an argument byte (see step() in fuzz_table_calls.cpp);
a fuzzed call then reads a function, an argument count and the values."""
import pathlib

CALL, START, STOP, TICK, REGISTER, SABOTAGE, RUN, TARGET, SEND = 0, 3, 4, 5, 6, 7, 8, 9, 10
INIT, DEINIT, THINK, SENDMSG, RECV, LOAD, REG, FPS, TGT = range(9)
ECHO, STORM, ERROR, ENDLESS = range(4)
MSG, MSGC, COLOR, CURTIME, READ = range(5)

def nil(): return [0]
def num(i): return [2, i]          # edge number i
def raw(x): return [3] + list(x.to_bytes(8, "big"))
def s(i): return [5, i]            # edge string i
def train(k): return [7, k]
def copy(k): return [8, k]
def forged(p): return [9] + list(p.to_bytes(8, "big"))
def stale(): return [10]
def table(): return [12]
def hostile(): return [13, 4]

def call(fn, *values):
    out = [CALL, 0, fn, len(values)]
    for v in values: out += v
    return out

def run_of(*steps):
    return bytes(b for st in steps for b in st)

seeds = {
    "echo": run_of([REGISTER, ECHO], [START, 0], [TARGET, 16], [SEND, 0], [SEND, 0], [TICK, 1],
                    [RUN, 3], [RUN, 3], [RUN, 3], [STOP, 0], [TICK, 0], call(RECV, stale())),
    "print_storm": run_of([REGISTER, STORM], [START, 0], [START, 1], [TARGET, 32], [RUN, 3], [TICK, 3],
                           [RUN, 3], [TICK, 3], [STOP, 0], [TICK, 1]),
    "errors": run_of([REGISTER, ERROR], [START, 2], [TARGET, 40], [RUN, 3], [TICK, 2], [RUN, 3], [TICK, 2]),
    "endless": run_of([REGISTER, ENDLESS], [START, 0], [TARGET, 8], [RUN, 3], [TICK, 0], [STOP, 0], [TICK, 0]),
    "sabotage": run_of([SABOTAGE, MSG], [REGISTER, ECHO], [SABOTAGE, CURTIME], [START, 0],
                        [SABOTAGE, READ], [START, 1], [SABOTAGE, READ + 8], [START, 1],
                        [REGISTER, STORM], [START, 2], [TARGET, 16], [RUN, 3], [SABOTAGE, MSGC], [TICK, 0],
                        [SABOTAGE, COLOR], [TICK, 1], [SABOTAGE, COLOR + 64], [TICK, 1]),
    "arguments": run_of(call(SENDMSG, train(0), s(0), s(1), s(2), num(3), num(4)),
                         call(SENDMSG, train(0), num(3), s(4), s(5), num(17), num(16)),
                         call(FPS, s(1)), call(FPS, num(17)), call(FPS, num(12)), call(TGT, num(15)),
                         call(TGT), call(REG, s(6), s(7)), call(REG, s(4), s(4)), call(LOAD, s(2), num(3)),
                         call(INIT, num(1)), call(INIT, hostile()), call(DEINIT, hostile()),
                         call(RECV, forged(0x1000)), call(DEINIT, forged(0xdeadbeef)), call(THINK, table())),
    "trains_reused": run_of([REGISTER, ECHO], [START, 0], [START, 0], call(INIT, copy(0)),
                             [TARGET, 16], [SEND, 0], [RUN, 3], [STOP, 0], call(SENDMSG, stale(), num(0), s(1), s(1),
                             num(0), num(0)), call(DEINIT, copy(0)), [START, 0], [TICK, 1]),
    # A rate whose step is below the clock's resolution: the pass must still end.
    "fine_rate": run_of([REGISTER, ECHO], call(FPS, num(11)), [START, 0], [TARGET, 8], [RUN, 3], [STOP, 0],
                         [TICK, 1], [RUN, 3]),
}

out = pathlib.Path(__file__).parent / "corpus"
out.mkdir(exist_ok=True)
for name, data in seeds.items():
    (out / name).write_bytes(data)
