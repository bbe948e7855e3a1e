#!/usr/bin/env python3
"""Times the window's conversion against the command line's, and its memory.

Builds trimeld-convert and window_run_bench (Release) in build-bench-window,
makes the 1,000,000-facet binary STL of bench/speed_bench.py (the same
generator from ../shared/bench) and runs, alternately, round after round:

  - trimeld-convert --block-size 128 STL RAW (wall time of the process:
    the window writes 128-byte blocks as well);
  - window_run_bench STL RAW: a window on the offscreen platform, both names
    filled in, the convert button pressed; the time from the press to the
    end message, which covers the checks, the run on its thread, the
    window's waiting loop and the replacement of the RAW file.

It prints the median of the per-round ratios window / command line (limit
1.10x), then the peak memory (/usr/bin/time -v) of the window program on
the 1M file and on a 10M-facet file made by repeating it (flat: the same
but for the toolkit's own), and checks that both programs wrote the same
bytes.

Usage: bench/window_bench.py [--runs N]
"""
import argparse
import filecmp
import os
import statistics
import subprocess
import sys
import time

from speed_bench import peak_kib

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
SHARED = os.path.join(os.path.dirname(ROOT), "shared", "bench")
BUILD = os.path.join(ROOT, "build-bench-window")
DATA = os.path.join(BUILD, "bench-data")
MIB = 1024 * 1024


def sh(*args, **kw):
    return subprocess.run(args, check=True, **kw)


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--runs", type=int, default=7)
    args = parser.parse_args()

    sh("cmake", "-S", ROOT, "-B", BUILD, "-DCMAKE_BUILD_TYPE=Release", "-DBUILD_TESTING=OFF",
       "-DTRIMELD_BENCH=ON", stdout=subprocess.DEVNULL)
    sh("cmake", "--build", BUILD, "-j", str(os.cpu_count() or 2), "--target", "trimeld_cli",
       "window_run_bench", stdout=subprocess.DEVNULL)
    cli = os.path.join(BUILD, "trimeld-convert")
    window = os.path.join(BUILD, "bench", "window_run_bench")
    os.makedirs(DATA, exist_ok=True)
    stl = os.path.join(DATA, "bin1m.stl")
    if not os.path.exists(stl):
        sh(sys.executable, os.path.join(SHARED, "make_stl.py"), "--binary", stl, "--facets",
           "1000000")
    cli_raw, window_raw = os.path.join(DATA, "cli.raw"), os.path.join(DATA, "window.raw")
    sh(cli, "-q", "--block-size", "128", stl, cli_raw)  # warms the caches

    cli_times, window_times = [], []
    for _ in range(args.runs):
        start = time.perf_counter()
        sh(cli, "-q", "--block-size", "128", stl, cli_raw)
        cli_times.append(time.perf_counter() - start)
        out = sh(window, stl, window_raw, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                 text=True).stdout
        window_times.append(float(out.strip()))
    ratio = statistics.median(w / c for w, c in zip(window_times, cli_times))
    print(f"{len(os.sched_getaffinity(0))} processors; medians of {args.runs} alternating runs:")
    print(f"  trimeld-convert --block-size 128  {statistics.median(cli_times):.3f} s")
    print(f"  window, press to end message      {statistics.median(window_times):.3f} s")
    print(f"window / command line: {ratio:.3f}x (limit 1.10x) {'ok' if ratio <= 1.10 else 'OVER'}")
    same = filecmp.cmp(cli_raw, window_raw, shallow=False)
    print("same RAW bytes from both" if same else "RAW FILES DIFFER")

    big = os.path.join(DATA, "bin10m.stl")
    try:
        with open(stl, "rb") as f:
            header = bytearray(f.read(84))
            body = f.read()
        header[80:84] = (int.from_bytes(header[80:84], "little") * 10).to_bytes(4, "little")
        with open(big, "wb") as out:
            out.write(header)
            for _ in range(10):
                out.write(body)
        small_peak = peak_kib([window, stl, window_raw])
        big_peak = peak_kib([window, big, window_raw])
    finally:
        for path in (big, window_raw, cli_raw):
            if os.path.exists(path):
                os.remove(path)
    print(f"window peak memory: 1M facets {small_peak / 1024:.1f} MiB, "
          f"10M facets {big_peak / 1024:.1f} MiB "
          f"({'flat' if big_peak <= small_peak * 1.1 + 4096 else 'GROWS'})")
    return 0 if same else 1


if __name__ == "__main__":
    sys.exit(main())
