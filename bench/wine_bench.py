#!/usr/bin/env python3
"""trimeld-convert.exe under Wine on the files of bench/speed_bench.py.

Makes the 1,000,000-facet binary STL and the 200,000-facet text STL with
../shared/bench/make_stl.py (the same files as speed_bench.py), converts
each with the Windows build under Wine with 1, 2 and 8 threads
(TRIMELD_THREADS), the binary one also in 128-byte blocks, and compares the
SHA-256 of every RAW file with bench/outputs.sha256, which the Linux build
recorded.

Without --check it then times the Windows build under Wine against the
Linux build, alternately, round after round, and prints for each file the
median over the rounds of the Windows time as a multiple of the Linux time
in the same round (paired, so that a slow spell of the machine weighs on
both alike). Wine's own start is part of the Windows time.

Usage: bench/wine_bench.py [--check] [--runs N] [--exe PATH] [--linux PATH] [--data DIR]
Defaults: build-win/trimeld-convert.exe, build-bench/trimeld-convert (built as
speed_bench.py builds it when missing), build-win/bench-data. WINEPREFIX and
the rest of Wine's environment come from the caller (scripts/test-windows.sh).
"""
import argparse
import os
import statistics
import subprocess
import sys
import time

from speed_bench import inputs as speed_inputs, sha256

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
CHECKSUMS = os.path.join(ROOT, "bench", "outputs.sha256")


def inputs(data):
    """The files of bench/speed_bench.py, by kind."""
    made = speed_inputs(data)
    return {"binary": made["bin1m.stl"][0], "text": made["txt200k.stl"][0]}


def wine(exe, args, threads=None):
    env = dict(os.environ)
    if threads is not None:
        env["TRIMELD_THREADS"] = str(threads)
    subprocess.run(["wine", exe, "-q", *args], check=True, env=env)


def check(exe, files, data):
    recorded = {}
    for line in open(CHECKSUMS):
        digest, name = line.rstrip("\n").split("  ", 1)
        recorded[name] = digest
    runs = []
    for threads in (1, 2, 8):
        runs.append((f"trimeld, binary", threads, [files["binary"]]))
        runs.append((f"trimeld, text", threads, [files["text"]]))
    runs.append(("trimeld, binary, 128-byte blocks", None,
                 ["--block-size", "128", files["binary"]]))
    failed = 0
    for name, threads, args in runs:
        out = os.path.join(data, "out.raw")
        wine(exe, [*args, out], threads)
        same = sha256(out) == recorded[name]
        os.remove(out)
        failed += not same
        label = f"{name}, TRIMELD_THREADS={threads}" if threads else f"{name}, default threads"
        print(f"  {label:48s} {'same as Linux' if same else 'DIFFERS from bench/outputs.sha256'}")
    return failed == 0


def ratio(exe, linux, files, data, runs):
    times = {}
    for _ in range(runs):
        for kind, path in files.items():
            out = os.path.join(data, f"{kind}.raw")
            for side, cmd in (("linux", [linux, "-q", path, out]),
                              ("wine", ["wine", exe, "-q", path, out])):
                start = time.perf_counter()
                subprocess.run(cmd, check=True)
                times.setdefault((kind, side), []).append(time.perf_counter() - start)
                os.remove(out)
    for kind in files:
        pairs = zip(times[(kind, "wine")], times[(kind, "linux")])
        figure = statistics.median(w / l for w, l in pairs)
        print(f"  {kind}: Windows build under Wine {statistics.median(times[(kind, 'wine')]):.3f} s, "
              f"Linux {statistics.median(times[(kind, 'linux')]):.3f} s: {figure:.2f}x "
              f"(median of {runs} paired rounds)")


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--check", action="store_true", help="checksums only, no timing")
    parser.add_argument("--runs", type=int, default=7)
    parser.add_argument("--exe", default=os.path.join(ROOT, "build-win", "trimeld-convert.exe"))
    parser.add_argument("--linux", default=os.path.join(ROOT, "build-bench", "trimeld-convert"))
    parser.add_argument("--data", default=os.path.join(ROOT, "build-win", "bench-data"))
    args = parser.parse_args()
    files = inputs(args.data)
    same = check(args.exe, files, args.data)
    if not args.check:
        if not os.path.exists(args.linux):
            build = os.path.dirname(args.linux)
            subprocess.run(["cmake", "-S", ROOT, "-B", build, "-DCMAKE_BUILD_TYPE=Release",
                            "-DBUILD_TESTING=OFF", "-DTRIMELD_BUILD_GUI=OFF"], check=True,
                           stdout=subprocess.DEVNULL)
            subprocess.run(["cmake", "--build", build, "--target", "trimeld_cli"], check=True,
                           stdout=subprocess.DEVNULL)
        ratio(args.exe, args.linux, files, args.data, args.runs)
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
