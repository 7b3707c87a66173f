#!/usr/bin/env python3
"""Runs scripts/bench briefly on the tree's program and checks what it prints: the floor, /bin/true
and the write(2) program each read 1.00 against themselves, every row counts minor faults, the
reference programs it built (floor, write(2), stdio) write tests/expected's bytes, each stream its
own, and the program's ratio to the floor agrees, within a factor of TOLERANCE, with a measurement
of its own: Python's posix_spawn and waitpid, the two programs alternated, medians compared.
Timings on a shared machine stray: a disagreement is measured again, bench and all, before it
fails."""

import argparse
import math
import os
import re
import statistics
import subprocess
import sys
import time

from conformance import compare

TOLERANCE = 1.5
TRIES = 2
# The programs the bench builds to compare the program with, beside its table.
REFERENCES = ("floor", "write", "stdio")


def measured_ratio(program, floor, rounds):
    """The program's median start-to-exit time over the floor's."""
    null = os.open(os.devnull, os.O_RDWR)
    actions = [(os.POSIX_SPAWN_DUP2, null, fd) for fd in (0, 1, 2)]
    times = {program: [], floor: []}
    for _ in range(rounds):
        for path in (program, floor):
            start = time.perf_counter_ns()
            pid = os.posix_spawn(path, [path], {}, file_actions=actions)
            _, status = os.waitpid(pid, 0)
            times[path].append(time.perf_counter_ns() - start)
            if os.waitstatus_to_exitcode(status) != 0:
                raise SystemExit("bench: %s exited %d" % (path, os.waitstatus_to_exitcode(status)))
    os.close(null)
    return statistics.median(times[program]) / statistics.median(times[floor])


def main():
    parser = argparse.ArgumentParser(description=__doc__)
    parser.add_argument("--source", required=True)
    parser.add_argument("--program", required=True)
    parser.add_argument("--work", required=True)
    parser.add_argument("--rounds", type=int, default=300)
    cfg = parser.parse_args()
    for attempt in range(TRIES):
        problems, output = check(cfg)
        if not problems:
            break
    for problem in problems:
        print("FAIL " + problem)
    if problems:
        print(output)
    return 1 if problems else 0


def check(cfg):
    """The problems of one bench run against this check's own measurement, and the bench's output."""
    env = {**os.environ, "BENCH_RUNS": str(cfg.rounds), "BENCH_WARMUP": "20", "BENCH_PROGRAM": cfg.program,
           "BENCH_OUT": cfg.work}
    bench = subprocess.run(["bash", os.path.join(cfg.source, "scripts", "bench")], env=env, capture_output=True,
                           text=True, stdin=subprocess.DEVNULL)
    if bench.returncode:
        return ["scripts/bench exited %d" % bench.returncode], bench.stdout + bench.stderr
    rows = {}
    for line in bench.stdout.splitlines():
        cells = [c.strip() for c in line.strip("|").split("|")]
        if len(cells) == 9 and re.fullmatch(r"[0-9.]+ µs", cells[1]):
            rows[cells[0]] = {"floor": float(cells[2]), "true": float(cells[3]), "write": float(cells[4]),
                              "faults": int(cells[5])}
    problems = []
    for name in REFERENCES:
        ran = subprocess.run([os.path.join(cfg.work, name)], capture_output=True, stdin=subprocess.DEVNULL)
        for stream, actual in (("stdout", ran.stdout), ("stderr", ran.stderr)):
            with open(os.path.join(cfg.source, "tests", "expected", stream + "-lf.bin"), "rb") as f:
                problems += compare("the bench's %s program: %s" % (name, stream), f.read(), actual)
    for name in ("GalvorenThimbrax", "floor (3 system calls)", "/bin/true", "static C, write(2)"):
        if name not in rows:
            problems.append("no row %s" % name)
    if not problems:
        if rows["floor (3 system calls)"]["floor"] != 1.0:
            problems.append("the floor reads %.2f against itself" % rows["floor (3 system calls)"]["floor"])
        if rows["/bin/true"]["true"] != 1.0:
            problems.append("/bin/true reads %.2f against itself" % rows["/bin/true"]["true"])
        if rows["static C, write(2)"]["write"] != 1.0:
            problems.append("the write(2) program reads %.2f against itself" % rows["static C, write(2)"]["write"])
        problems += ["%s counts %d minor faults" % (n, r["faults"]) for n, r in rows.items() if r["faults"] <= 0]
        theirs = rows["GalvorenThimbrax"]["floor"]
        ours = measured_ratio(cfg.program, os.path.join(cfg.work, "floor"), cfg.rounds)
        if abs(math.log(theirs / ours)) > math.log(TOLERANCE):
            problems.append("the program is %.2f of the floor by the bench, %.2f by this check's own measure"
                            % (theirs, ours))
        print("the program is %.2f of the floor by the bench, %.2f by this check's own measure" % (theirs, ours))
    return problems, bench.stdout


if __name__ == "__main__":
    sys.exit(main())
