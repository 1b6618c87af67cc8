#!/usr/bin/env python3
"""A 64-byte read over a pty from Python (qrm) against the same read from C++, both against one
simulated instrument (qrmtool sim on a pty, its own process) in the same run, taking turns so that
the machine's load falls on both alike. The C++ side is `qrmtool bench read I 0 64` (ExchangeRead
per transaction, as BM_SerialRead64 of bench_serial); with --bench-serial the figure of
BM_SerialRead64 itself (simulator in-process) is printed beside.

    PYTHONPATH=build/python tests/bench/bench_python_read.py --qrmtool build/tools/qrmtool \\
        [--bench-serial build/tests/bench/bench_serial] [--count 2000] [--rounds 5]
"""

import argparse
import os
import re
import statistics
import subprocess
import sys
import tempfile
import time

import qrm


def cpp_mean_us(qrmtool, port, count):
    out = subprocess.run([qrmtool, "--kind", "com", "--port", port, "bench", "read", "I", "0", "64", "--count", str(count)],
                         capture_output=True, text=True, check=True).stdout
    return float(re.search(r"mean latency: ([0-9.]+) ms", out).group(1)) * 1000.0


def python_mean_us(conn, count):
    read = conn.read
    start = time.perf_counter()
    for _ in range(count):
        read("I", 0, 64)
    return (time.perf_counter() - start) / count * 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qrmtool", required=True)
    parser.add_argument("--bench-serial", help="the bench_serial program, for BM_SerialRead64 beside")
    parser.add_argument("--count", type=int, default=2000)
    parser.add_argument("--rounds", type=int, default=5)
    args = parser.parse_args()

    with tempfile.TemporaryDirectory() as work:
        os.environ.setdefault("QRM_LOCK_DIR", work)
        port = os.path.join(work, "ttyBENCH")
        sim = subprocess.Popen([args.qrmtool, "sim", "--serial", port, "--id", "BENCH 12345678 r1.00"],
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
        try:
            if sim.stdout.readline().strip() != "ready":
                sys.exit("the simulator did not start")
            conn = qrm.connect(kind="com", port=port)
            conn.read("I", 0, 64)
            cpp, py = [], []
            for _ in range(args.rounds):
                cpp.append(cpp_mean_us(args.qrmtool, port, args.count))
                py.append(python_mean_us(conn, args.count))
        finally:
            sim.terminate()
            sim.wait()
    c, p = statistics.median(cpp), statistics.median(py)
    print(f"C++ (qrmtool bench, ExchangeRead): {c:.1f} us per 64-byte read (rounds: {', '.join(f'{v:.1f}' for v in cpp)})")
    print(f"Python (qrm Connection.read):      {p:.1f} us per 64-byte read (rounds: {', '.join(f'{v:.1f}' for v in py)})")
    print(f"Python / C++: {p / c:.3f}")
    if args.bench_serial:
        out = subprocess.run([args.bench_serial, "--benchmark_filter=BM_SerialRead64$", "--benchmark_format=console"],
                             capture_output=True, text=True).stdout
        line = next((l for l in out.splitlines() if l.startswith("BM_SerialRead64")), "")
        print(f"BM_SerialRead64: {line}")


if __name__ == "__main__":
    main()
