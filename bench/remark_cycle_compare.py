#!/usr/bin/env python3
"""Times the everyday cycle of the comment tools on one tree, against a fresh extraction.

Usage: bench/remark_cycle_compare.py TREE --zerv PATH [--rounds N] [--time PATH]

Each round runs, on TREE itself:
  fresh    `zerv comments extract` with no `.zerv/` (the reference);
  first    the same, the start of the cycle;
  inject   `zerv comments inject` with "CONFIRM" typed, after one one-line entry of the
           comments file was edited ("edited: " put before its text, in the file's bytes);
  again    `zerv comments extract` over that comments file, now unlike the extracted one.
The edited source file is put back and `.zerv/` removed after each round, so TREE ends as it
began. Every step is run through GNU time (Debian package `time`), which reports the peak
resident memory of zerv itself (%M); the table shows medians of the rounds after one untimed
warm-up, each step's time as a multiple of the fresh extraction's, and the size of the
comments file.
"""
import argparse
import os
import re
import shutil
import statistics
import subprocess
import tempfile


def measured(command, cwd, gnu_time, stdin=None):
    """Runs `command` under GNU time; returns seconds, peak kB and the completed process."""
    with tempfile.NamedTemporaryFile("r", suffix=".time") as report:
        result = subprocess.run([gnu_time, "-o", report.name, "-f", "%e %M"] + command, cwd=cwd,
                                input=stdin, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                                text=True)
        seconds, peak = report.read().split()[-2:]
    if result.returncode != 0:
        raise SystemExit(f"{' '.join(command)} failed ({result.returncode}):\n"
                         f"{result.stdout[-2000:]}{result.stderr[-2000:]}")
    return float(seconds), int(peak), result


def edit_one_entry(path):
    """Puts "edited: " before the text of the first one-line entry; returns its file."""
    with open(path, "rb") as handle:
        data = handle.read()
    entry = re.search(rb'"line": "\d+",\n\s*"content": "', data)
    record = data.rfind(b'"file": "', 0, entry.start())
    name_end = data.index(b'"', record + 9)
    with open(path, "wb") as handle:
        handle.write(data[:entry.end()] + b"edited: " + data[entry.end():])
    return data[record + 9:name_end].decode()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tree")
    parser.add_argument("--zerv", required=True)
    parser.add_argument("--rounds", type=int, default=3)
    parser.add_argument("--time", default="/usr/bin/time")
    args = parser.parse_args()
    tree = os.path.abspath(args.tree)
    zerv = os.path.abspath(args.zerv)
    zerv_dir = os.path.join(tree, ".zerv")
    if os.path.exists(zerv_dir):
        raise SystemExit(f"{zerv_dir} exists: the benchmark starts from a tree without one")
    steps = ["fresh", "first", "inject", "again"]
    figures = {step: ([], []) for step in steps}
    comments_size = 0
    try:
        for round_number in range(args.rounds + 1):
            results = {}
            results["fresh"] = measured([zerv, "comments", "extract"], tree, args.time)
            shutil.rmtree(zerv_dir)
            results["first"] = measured([zerv, "comments", "extract"], tree, args.time)
            comments = os.path.join(zerv_dir, "comments.json")
            comments_size = os.path.getsize(comments)
            source = os.path.join(tree, edit_one_entry(comments))
            with open(source, "rb") as handle:
                original = handle.read()
            results["inject"] = measured([zerv, "comments", "inject"], tree, args.time,
                                         "CONFIRM\n")
            if "Total comments injected: 1" not in results["inject"][2].stdout:
                raise SystemExit("injection did not inject one comment:\n" +
                                 results["inject"][2].stdout[-2000:])
            results["again"] = measured([zerv, "comments", "extract"], tree, args.time)
            with open(source, "wb") as handle:
                handle.write(original)
            shutil.rmtree(zerv_dir)
            if round_number > 0:
                for step in steps:
                    figures[step][0].append(results[step][0])
                    figures[step][1].append(results[step][1])
    finally:
        shutil.rmtree(zerv_dir, ignore_errors=True)
    fresh_time = statistics.median(figures["fresh"][0])
    fresh_peak = statistics.median(figures["fresh"][1])
    print(f"tree: {tree}; comments file {comments_size / 2**20:.1f} MiB; "
          f"{args.rounds} rounds, medians")
    print(f"{'step':<8} {'time s':>8} {'x fresh':>8} {'peak MiB':>9} {'x fresh':>8}")
    for step in steps:
        seconds = statistics.median(figures[step][0])
        peak = statistics.median(figures[step][1])
        print(f"{step:<8} {seconds:>8.2f} {seconds / fresh_time:>8.2f} {peak / 1024:>9.1f} "
              f"{peak / fresh_peak:>8.2f}")


if __name__ == "__main__":
    main()
