#!/usr/bin/env python3
"""Times `zerv comments extract` on a tree against a plain read of the same files and
against cloc (when installed), in one run, with the peak memory of each.

Usage: bench/remark_extract_compare.py TREE --zerv PATH --reader PATH [--old PATH] [--rounds N]

TREE is the working directory of every run. --reader is bench/plain_read from the same
build (it walks the tree and reads every file of a supported suffix on 8 threads). --old is
a second zerv binary (say one built from an earlier commit): it is timed the same way, and
the comments files that the two write are compared byte for byte after every round. The
runs are interleaved, after one untimed warm-up round; the table shows medians, and each
time as a multiple of the plain read's. Each zerv binary is also timed in an empty
directory, where it finds nothing: the cost of starting the program.
"""
import argparse
import hashlib
import os
import shutil
import statistics
import subprocess
import tempfile
import time


def run(command, cwd):
    """Wall time in seconds and peak resident memory in MiB of one run of `command`. The
    memory is what /usr/bin/time reports (a child forked from Python would report Python's);
    the time is taken here, as /usr/bin/time counts only hundredths of a second, and
    includes the same small cost of /usr/bin/time for every program."""
    start = time.perf_counter()
    result = subprocess.run(["/usr/bin/time", "-f", "%M", *command], cwd=cwd,
                            stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True)
    seconds = time.perf_counter() - start
    if result.returncode != 0:
        raise SystemExit(f"{command[0]} failed: {result.stderr}")
    kib = result.stderr.split()[-1]
    return seconds, int(kib) / 1024

def digest(path):
    with open(path, "rb") as handle:
        return hashlib.file_digest(handle, "sha256").hexdigest()


def comparison_parser(description):
    """The arguments every whole-command comparison on a tree takes."""
    parser = argparse.ArgumentParser(description=description)
    parser.add_argument("tree")
    parser.add_argument("--zerv", required=True)
    parser.add_argument("--reader", required=True)
    parser.add_argument("--old")
    parser.add_argument("--rounds", type=int, default=5)
    return parser


def main():
    args = comparison_parser(__doc__.splitlines()[0]).parse_args()
    tree = os.path.abspath(args.tree)
    commands = {"plain read": [os.path.abspath(args.reader), tree],
                "zerv": [os.path.abspath(args.zerv), "comments", "extract"]}
    if args.old:
        commands["zerv (old)"] = [os.path.abspath(args.old), "comments", "extract"]
    cloc = shutil.which("cloc")
    if cloc:
        commands["cloc"] = [cloc, "--quiet", "--exclude-dir=.zerv", "."]
    comments_file = os.path.join(tree, ".zerv", "comments.json")
    results = {name: [] for name in commands}
    start_up = {name: [] for name in commands if name.startswith("zerv")}
    empty = tempfile.mkdtemp(prefix="zerv-empty-")
    same_bytes = []
    for round_number in range(args.rounds + 1):
        digests = {}
        for name, command in commands.items():
            figures = run(command, tree)
            if round_number > 0:
                results[name].append(figures)
                if name in start_up:
                    start_up[name].append(run(command, empty)[0])
            if name.startswith("zerv") and os.path.exists(comments_file):
                digests[name] = digest(comments_file)
        if args.old:
            same_bytes.append(digests.get("zerv") == digests.get("zerv (old)"))
    base = statistics.median(t for t, _ in results["plain read"])
    print(f"tree: {tree}, {args.rounds} rounds, medians")
    print(f"{'program':<12} {'seconds':>9} {'x plain read':>13} {'peak MiB':>9}")
    for name, figures in results.items():
        seconds = statistics.median(t for t, _ in figures)
        memory = statistics.median(m for _, m in figures)
        print(f"{name:<12} {seconds:>9.4f} {seconds / base:>13.2f} {memory:>9.1f}")
    for name, seconds in start_up.items():
        print(f"{name + ' in an empty directory':<12} {statistics.median(seconds):>9.4f}")
    shutil.rmtree(empty, ignore_errors=True)
    if args.old:
        print("comments files of zerv and zerv (old) byte-identical in every round:",
              "yes" if all(same_bytes) else "NO")


if __name__ == "__main__":
    main()
