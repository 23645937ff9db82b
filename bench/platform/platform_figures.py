#!/usr/bin/env python3
"""Measures the example platform's figures and prints them beside their bounds:

- a long run with the Kova and VEPU servers listening and no client, against the same run without them
  (the servers may cost at most 2% of the speed);
- starting, running ten instructions and exiting, against an empty SystemC program (at most five times as long,
  and at most 32 MiB of resident memory).

Usage: platform_figures.py [BUILD_DIR] [--repeat N] [--instructions N]
BUILD_DIR defaults to build/release. Each figure is the best of N runs, taken in turns with the runs it is compared
with; on a loaded machine the processor times say more than the wall times. Exits with 1 when a bound is
missed."""
import argparse
import os
import struct
import subprocess
import sys
import tempfile
import time

RAM = 0x80000000


def addi(rd, rs1, imm):
    return (imm & 0xFFF) << 20 | rs1 << 15 | rd << 7 | 0x13


def lui(rd, upper):
    return (upper & 0xFFFFF) << 12 | rd << 7 | 0x37


def bne(rs1, rs2, offset):
    imm = offset & 0x1FFF
    return ((imm >> 12) & 1) << 31 | ((imm >> 5) & 0x3F) << 25 | rs2 << 20 | rs1 << 15 | 1 << 12 | \
        ((imm >> 1) & 0xF) << 8 | ((imm >> 11) & 1) << 7 | 0x63


ECALL = 0x00000073


def countdown(iterations):
    """A program of two instructions per iteration, after which it exits with status 0; iterations is a
    multiple of 4096."""
    return struct.pack("<6I", lui(5, iterations >> 12), addi(5, 5, -1), bne(5, 0, -4), addi(10, 0, 0),
                       addi(17, 0, 93), ECALL)


def ten_instructions():
    # Seven instructions of work, then the exit call's three.
    return struct.pack("<10I", *([addi(6, 6, 1)] * 7), addi(10, 0, 0), addi(17, 0, 93), ECALL)


def measure(command):
    """Wall time and processor time in seconds and peak resident memory in bytes of one run, which must
    succeed."""
    start = time.monotonic()
    process = subprocess.Popen(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    _, status, usage = os.wait4(process.pid, 0)
    elapsed = time.monotonic() - start
    errors = process.stderr.read().decode(errors="replace")
    process.stderr.close()
    process.returncode = os.waitstatus_to_exitcode(status)
    if process.returncode != 0:
        sys.exit("%s failed with %d:\n%s" % (" ".join(command), process.returncode, errors))
    return elapsed, usage.ru_utime + usage.ru_stime, usage.ru_maxrss * 1024


def best(commands, repeat):
    """For each command, the least wall time, the least processor time and the most memory of its runs. The
    commands take turns, so that a change in the machine's load touches all of them alike."""
    runs = [[] for _ in commands]
    for _ in range(repeat):
        for command, results in zip(commands, runs):
            results.append(measure(command))
    return [(min(r[0] for r in results), min(r[1] for r in results), max(r[2] for r in results))
            for results in runs]


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("build", nargs="?", default="build/release")
    parser.add_argument("--repeat", type=int, default=5)
    parser.add_argument("--instructions", type=int, default=400 << 20, help="of the long run")
    args = parser.parse_args()
    platform = os.path.join(args.build, "bin", "rv32-platform")
    empty = os.path.join(args.build, "bin", "empty_systemc")

    with tempfile.TemporaryDirectory() as scratch:
        long_run = os.path.join(scratch, "countdown.bin")
        with open(long_run, "wb") as f:
            f.write(countdown((args.instructions // 2) & ~0xFFF))
        short_run = os.path.join(scratch, "ten.bin")
        with open(short_run, "wb") as f:
            f.write(ten_instructions())

        data = "%s@0x%x" % (long_run, RAM)
        (plain, plain_cpu, _), (served, served_cpu, _) = best(
            [[platform, "-q", "--data", data], [platform, "-q", "-I", "-S", "-R", "--data", data]], args.repeat)
        (start, _, memory), (baseline, _, baseline_memory) = best(
            [[platform, "-q", "--data", "%s@0x%x" % (short_run, RAM)], [empty]], args.repeat)

    mips = args.instructions / plain / 1e6
    slowdown = served / plain - 1
    cpu_slowdown = served_cpu / plain_cpu - 1
    ratio = start / baseline
    figures = [
        ("long run without servers", "%.3f s (%.0f MIPS)" % (plain, mips), None),
        ("long run with both servers", "%.3f s, %+.2f%%" % (served, 100 * slowdown), slowdown <= 0.02),
        ("  in processor time", "%.3f s against %.3f s, %+.2f%%" % (served_cpu, plain_cpu, 100 * cpu_slowdown),
         None),
        ("empty SystemC program", "%.1f ms, %.1f MiB" % (1e3 * baseline, baseline_memory / 2**20), None),
        ("ten instructions", "%.1f ms, %.1fx the empty program" % (1e3 * start, ratio), ratio <= 5),
        ("ten instructions, peak memory", "%.1f MiB" % (memory / 2**20), memory <= 32 << 20),
    ]
    for name, value, ok in figures:
        print("%-32s %-40s %s" % (name, value, "" if ok is None else "ok" if ok else "MISSED"))
    return 0 if all(ok is not False for _, _, ok in figures) else 1


if __name__ == "__main__":
    sys.exit(main())
