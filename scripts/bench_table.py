#!/usr/bin/env python3
"""Runs the benchmark programs and prints one table: our figure, the yardstick's from the same run, the ratio and
the goal.

Usage: bench_table.py [--min-time S] [--repetitions N] [--json-dir DIR] PROGRAM...

Each benchmark runs N times (5 unless told otherwise); the table shows the median of the runs, ratio included.

A benchmark states its yardstick in one of two ways:
- counters: "ratio" (our time over the yardstick's, measured side by side in the same run), and optionally
  "yardstick_ns" and "ours_ns" (the times per iteration, when one iteration runs both);
- a second benchmark of the same program: a row of GOALS names both.
GOALS holds the goal of each pair; a ratio at most "max" (or at least "min") meets it. Benchmarks without a
yardstick are listed with their figure alone. The figures do not change the exit status: the table is the report. A
program that cannot be started or fails is reported on standard error, the table shows the others, and the script then
exits with status 1. --json-dir is created when it does not exist."""
import argparse
import json
import os
import re
import subprocess
import sys
import tempfile

# (program, our benchmark, yardstick benchmark or None for the "ratio" counter, goal text, max ratio, min ratio)
GOALS = [
    ("json_reader_bench", r"BM_FrameworkReader", r"BM_YardstickReader", "-", None, None),
    ("bench_kova_codec", r"RegisterRecordsFromJson", r"RegisterRecordsYardstickDom", "-", None, None),
    ("remote_bench", r"BM_RegisterReadAgainstEcho", None, "at most 1.3x an echo", 1.3, None),
    ("remote_bench", r"BM_Memory(Read|Write)1MiBAgainstEcho", None, "at most 2x an echo (half its bandwidth)", 2.0,
     None),
    ("system_bench", r"KovaMemoryRead4Paused", None, "at most 2x an echo", 2.0, None),
    ("system_bench", r"VepuRegisterReadPaused", None, "at most 1.3x an echo", 1.3, None),
    ("system_bench", r".*Running", None, "at most 2x an echo and a slice", 2.0, None),
    ("system_bench", r"InstEventsBufferedAgainstSingle", None, "at least 3x the events of single notifications", 1 / 3,
     None),
    ("system_bench", r"MemoryRead16MiB.*", None, "at least half loopback bandwidth", 2.0, None),
    ("system_bench", r"StartUp10000TargetsAgainst1000", None, "linear: at most 10x, in time and in memory", 10.0,
     None),
    ("system_bench", r"ImageLoad16MiB", None, "at most half of objcopy", 0.5, None),
]

UNITS = {"ns": 1.0, "us": 1e3, "ms": 1e6, "s": 1e9}


def run(program, min_time, repetitions, json_dir):
    """The program's name and its benchmarks; None in place of the benchmarks when it failed, which it reports."""
    name = os.path.basename(program)
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(json_dir or scratch, name + ".json")
        # The JSON goes to its own file: what a benchmark's programs print must not spoil it.
        command = [program, "--benchmark_out=" + out, "--benchmark_out_format=json",
                   "--benchmark_min_time=%g" % min_time, "--benchmark_repetitions=%d" % repetitions,
                   "--benchmark_report_aggregates_only=true"]
        try:
            result = subprocess.run(command, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
        except OSError as error:
            print("%s could not be started: %s" % (name, error), file=sys.stderr)
            return name, None
        if result.returncode != 0:
            print("%s failed with status %d: %s" % (name, result.returncode, result.stderr[-500:]), file=sys.stderr)
            return name, None
        try:
            with open(out) as f:
                return name, json.load(f).get("benchmarks", [])
        except (OSError, ValueError) as error:
            print("%s wrote no readable results to %s: %s" % (name, out, error), file=sys.stderr)
            return name, None


def nanoseconds(benchmark):
    return benchmark["real_time"] * UNITS.get(benchmark.get("time_unit", "ns"), 1.0)


def figure(ns):
    for unit, scale in (("s", 1e9), ("ms", 1e6), ("us", 1e3)):
        if ns >= scale:
            return "%.3g %s" % (ns / scale, unit)
    return "%.3g ns" % ns


def goal_of(program, name):
    for row in GOALS:
        if row[0] == program and re.fullmatch(row[1], name.split("/")[0]):
            return row
    return None


def rows(program, benchmarks):
    medians = {b["run_name"]: b for b in benchmarks if b.get("aggregate_name") == "median"}
    by_name = medians or {b["name"]: b for b in benchmarks if b.get("run_type", "iteration") == "iteration"}
    yardsticks = {row[2] for row in GOALS if row[0] == program and row[2]}
    for name, b in by_name.items():
        if any(re.fullmatch(y, name.split("/")[0]) for y in yardsticks):
            continue  # shown beside the benchmark it measures
        ours = b.get("ours_ns", nanoseconds(b))
        row = goal_of(program, name)
        yardstick = b.get("yardstick_ns")
        ratio = b.get("ratio")
        if row and row[2]:
            suffix = name[len(name.split("/")[0]):]
            match = next((y for n, y in by_name.items() if re.fullmatch(row[2], n.split("/")[0]) and
                          n.endswith(suffix)), None)
            if match:
                yardstick = nanoseconds(match)
                ratio = ours / yardstick
        if yardstick is None and ratio:
            yardstick = ours / ratio
        verdict = ""
        if row and ratio is not None and (row[4] is not None or row[5] is not None):
            met = (row[4] is None or ratio <= row[4]) and (row[5] is None or ratio >= row[5])
            verdict = "met" if met else "MISSED"
        yield (program, name, figure(ours), figure(yardstick) if yardstick else "-",
               "%.2f" % ratio if ratio is not None else "-", row[3] if row else "-", verdict)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("programs", nargs="+")
    parser.add_argument("--min-time", type=float, default=0.2)
    parser.add_argument("--repetitions", type=int, default=5)
    parser.add_argument("--json-dir", default=None, help="keeps each program's JSON output here")
    args = parser.parse_args()
    if args.json_dir:
        os.makedirs(args.json_dir, exist_ok=True)
    table = [("program", "benchmark", "ours", "yardstick", "ratio", "goal", "")]
    failed = []
    for program in args.programs:
        name, benchmarks = run(program, args.min_time, args.repetitions, args.json_dir)
        if benchmarks is None:
            failed.append(name)
            continue
        table += list(rows(name, benchmarks))
    widths = [max(len(r[i]) for r in table) for i in range(len(table[0]))]
    for i, r in enumerate(table):
        print("| " + " | ".join(c.ljust(w) for c, w in zip(r, widths)) + " |")
        if i == 0:
            print("|" + "|".join("-" * (w + 2) for w in widths) + "|")
    if failed:
        print("%d of %d benchmark programs failed: %s" % (len(failed), len(args.programs), ", ".join(failed)),
              file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
