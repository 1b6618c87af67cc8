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
import resource
import statistics
import subprocess
import sys
import tempfile
import time

import qrm


def children_cpu():
    usage = resource.getrusage(resource.RUSAGE_CHILDREN)
    return usage.ru_utime + usage.ru_stime


def cpp_run(qrmtool, port, count):
    """Wall time per read (the tool's own figure) and the tool's CPU time (start-up included)."""
    before = children_cpu()
    out = subprocess.run([qrmtool, "--kind", "com", "--port", port, "bench", "read", "I", "0", "64", "--count", str(count)],
                         capture_output=True, text=True, check=True).stdout
    return float(re.search(r"средняя задержка: ([0-9.]+) мс", out).group(1)) * 1000.0, children_cpu() - before


def cpp_mean_us(qrmtool, port, count):
    """Wall and CPU time per read; the CPU time of a run of one read (start-up) taken off."""
    wall, cpu = cpp_run(qrmtool, port, count)
    _, startup = cpp_run(qrmtool, port, 1)
    return wall, max(cpu - startup, 0.0) / (count - 1) * 1e6


def python_mean_us(conn, count):
    read = conn.read
    start, cpu = time.perf_counter(), time.process_time()
    for _ in range(count):
        read("I", 0, 64)
    return (time.perf_counter() - start) / count * 1e6, (time.process_time() - cpu) / count * 1e6


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--qrmtool", required=True)
    parser.add_argument("--bench-serial", help="the bench_serial program, for BM_SerialRead64 beside")
    parser.add_argument("--count", type=int, default=1000)
    parser.add_argument("--rounds", type=int, default=9)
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
            cpp, py, cpp_cpu, py_cpu = [], [], [], []
            for _ in range(args.rounds):
                wall, cpu = cpp_mean_us(args.qrmtool, port, args.count)
                cpp.append(wall)
                cpp_cpu.append(cpu)
                wall, cpu = python_mean_us(conn, args.count)
                py.append(wall)
                py_cpu.append(cpu)
        finally:
            sim.terminate()
            sim.wait()
    # On a shared machine the other processes' load lands on single rounds: the best round is the
    # cost of the read itself, the median what a busy machine gives.
    c, p = statistics.median(cpp), statistics.median(py)
    print(f"C++ (qrmtool bench, ExchangeRead): median {c:.1f} us, best {min(cpp):.1f} us per 64-byte read")
    print(f"Python (qrm Connection.read):      median {p:.1f} us, best {min(py):.1f} us per 64-byte read")
    print(f"Python / C++: median {p / c:.3f}, best {min(py) / min(cpp):.3f} ({args.rounds} rounds of {args.count})")
    # CPU time of the reading process per read: what the binding adds, whatever the load.
    cc, pc = statistics.median(cpp_cpu), statistics.median(py_cpu)
    print(f"CPU per read: C++ {cc:.1f} us, Python {pc:.1f} us, Python / C++ {pc / cc:.3f}")
    if args.bench_serial:
        out = subprocess.run([args.bench_serial, "--benchmark_filter=BM_SerialRead64", "--benchmark_repetitions=5",
                              "--benchmark_report_aggregates_only=true"], capture_output=True, text=True)
        for line in (out.stdout + out.stderr).splitlines():
            if line.startswith("BM_SerialRead64"):
                print(line)


if __name__ == "__main__":
    main()
