#!/usr/bin/env python3
"""Times one trimeld-convert against another, paired, on the same files.

For a change that must not cost speed: builds of before and after run
alternately, round after round, on the 1,000,000-facet binary and the
200,000-facet text STL that bench/speed_bench.py generates (run it once
first), with the default blocks, with 128-byte blocks, with one thread and
with --no-sync. For each case it prints the median over the rounds of
after / before (below 1: after is faster), of the wall time and of the
processor time (user and system) the run took, and checks that both wrote
the same bytes. On a machine that other work shares, the processor time
varies less than the wall time: waiting for a processor is not counted.

Usage: bench/compare_builds.py BEFORE AFTER [--runs N]
  BEFORE, AFTER: trimeld-convert executables
"""
import argparse
import filecmp
import os
import statistics
import subprocess
import sys
import time

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
DATA = os.path.join(ROOT, "build-bench", "bench-data")


def timed(cmd, env):
    """Wall time and processor time (user + system) of one run."""
    start = time.perf_counter()
    child = subprocess.Popen(cmd, env=env)
    _, status, usage = os.wait4(child.pid, 0)
    wall = time.perf_counter() - start
    if os.waitstatus_to_exitcode(status) != 0:
        sys.exit(f"{' '.join(cmd)} failed: status {os.waitstatus_to_exitcode(status)}")
    return wall, usage.ru_utime + usage.ru_stime


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("before")
    parser.add_argument("after")
    parser.add_argument("--runs", type=int, default=11)
    args = parser.parse_args()
    binary = os.path.join(DATA, "bin1m.stl")
    text = os.path.join(DATA, "txt200k.stl")
    for source in (binary, text):
        if not os.path.exists(source):
            sys.exit(f"{source} is missing: run bench/speed_bench.py --quick once first")
    one_thread = dict(os.environ, TRIMELD_THREADS="1")
    every_thread = {k: v for k, v in os.environ.items() if k != "TRIMELD_THREADS"}
    cases = {
        "binary": ([binary], every_thread),
        "binary, 128-byte blocks": (["--block-size", "128", binary], every_thread),
        "binary, one thread": ([binary], one_thread),
        "binary, --no-sync": (["--no-sync", binary], every_thread),
        "text": ([text], every_thread),
        "text, one thread": ([text], one_thread),
        "text, --no-sync": (["--no-sync", text], every_thread),
    }
    print(f"{'case':28} {'after/before':>12} {'before s':>9} {'after s':>8} {'cpu after/before':>17}")
    for name, (operands, env) in cases.items():
        outputs = [os.path.join(DATA, f"compare-{side}.raw") for side in ("before", "after")]
        ratios, cpu_ratios, times = [], [], {0: [], 1: []}
        for run in range(args.runs):
            # Alternate which side goes first, so that neither always finds
            # the other's pages in the cache.
            order = (0, 1) if run % 2 == 0 else (1, 0)
            got = {}
            for side in order:
                program = (args.before, args.after)[side]
                got[side] = timed([program, "-q", *operands, outputs[side]], env)
                times[side].append(got[side][0])
            ratios.append(got[1][0] / got[0][0])
            cpu_ratios.append(got[1][1] / got[0][1])
        if not filecmp.cmp(outputs[0], outputs[1], shallow=False):
            sys.exit(f"{name}: before and after wrote different bytes")
        for path in outputs:
            os.remove(path)
        print(f"{name:28} {statistics.median(ratios):12.3f} "
              f"{statistics.median(times[0]):9.3f} {statistics.median(times[1]):8.3f} "
              f"{statistics.median(cpu_ratios):17.3f}")


if __name__ == "__main__":
    main()
