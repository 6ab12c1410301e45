#!/usr/bin/env python3
"""Times `zerv comments inject` against `zerv comments extract` on the same tree, in one run,
and prints injection as a multiple of extraction.

Usage: bench/remark_inject_compare.py TREE --zerv PATH [--old PATH] [--rounds N]
                                     [--edit-every N | --edit-share F] [--settle S]

TREE is copied once for every run before any run is timed, then the bench waits --settle
seconds (65 by default) with the copies synced: ext4 without a journal does not give a new
file an inode freed in the last minute, and looks past every such inode of the group for each
new file, so deleting a tree right before a run would time that search and not the program.
A user's project has not just lost thousands of files; the copies are deleted only at the
end. In each round each zerv binary
extracts the comments of its copy, the comments file is edited (every one-line entry of every
file whose index in the file is a multiple of --edit-every, 4 by default, gets "edited: " put
before its text; with --edit-share, that share of the files, spread evenly over the file
list), and the binary injects the edits with "CONFIRM" typed on its input. Every
rewritten file is on the disk before the command reports success, so the injection pays one
sync per rewritten file. --old is a second zerv binary (say one built from an earlier commit),
timed the same way; the runs are interleaved, which one goes first alternating from round to
round, after one untimed warm-up round, and the table shows medians. The edited sources of
the two binaries are compared byte for byte.
"""
import argparse
import hashlib
import json
import os
import shutil
import statistics
import subprocess
import sys
import tempfile
import time


def timed(command, cwd, stdin=None):
    start = time.perf_counter()
    result = subprocess.run(command, cwd=cwd, input=stdin, stdout=subprocess.PIPE,
                            stderr=subprocess.PIPE, text=True)
    return time.perf_counter() - start, result


def edit_comments(path, every, share=None):
    """Edits the comments file in place; returns the numbers of edited entries and files.
    With `share`, that share of the files is edited instead, spread evenly over the list."""
    with open(path, encoding="utf-8") as handle:
        records = json.load(handle)
    entries = files = 0
    for index, record in enumerate(records):
        if share is not None:
            if int((index + 1) * share) == int(index * share):
                continue
        elif index % every:
            continue
        edited = False
        for entry in record["comments"]:
            if "-" in entry["line"]:
                continue
            entry["content"] = "edited: " + entry["content"]
            entries += 1
            edited = True
        files += edited
    with open(path, "w", encoding="utf-8") as handle:
        json.dump(records, handle, indent=2, ensure_ascii=False)
    return entries, files


def tree_digest(root):
    digest = hashlib.sha256()
    for directory, subdirectories, names in os.walk(root):
        subdirectories[:] = sorted(d for d in subdirectories if d != ".zerv")
        for name in sorted(names):
            path = os.path.join(directory, name)
            digest.update(os.path.relpath(path, root).encode())
            with open(path, "rb") as handle:
                digest.update(handle.read())
    return digest.hexdigest()


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("tree")
    parser.add_argument("--zerv", required=True)
    parser.add_argument("--old")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--edit-every", type=int, default=4)
    parser.add_argument("--edit-share", type=float,
                        help="edit this share of the files (0 to 1), spread evenly")
    parser.add_argument("--settle", type=float, default=65,
                        help="seconds to wait after the copies are made (default 65)")
    args = parser.parse_args()
    tree = os.path.abspath(args.tree)
    binaries = {"zerv": os.path.abspath(args.zerv)}
    if args.old:
        binaries["zerv (old)"] = os.path.abspath(args.old)
    work = tempfile.mkdtemp(prefix="zerv-inject-")
    times = {name: {"extract": [], "inject": []} for name in binaries}
    counts = {}
    same_sources = []
    try:
        copies = {}
        for round_number in range(args.rounds + 1):
            for index, name in enumerate(binaries):
                copy = os.path.join(work, f"round{round_number}-{index}")
                shutil.copytree(tree, copy, symlinks=True,
                                ignore=shutil.ignore_patterns(".zerv"))
                copies[round_number, name] = copy
        subprocess.run(["sync"], check=True)
        if args.settle > 0:
            print(f"copies made; letting the file system settle for {args.settle:g} s",
                  file=sys.stderr, flush=True)
            time.sleep(args.settle)
        for round_number in range(args.rounds + 1):
            digests = {}
            # Which binary goes first alternates: the first run of a round can be the slower
            # one on a busy disk.
            order = list(binaries.items())
            if round_number % 2:
                order.reverse()
            for name, binary in order:
                copy = copies[round_number, name]
                extract_time, result = timed([binary, "comments", "extract"], copy)
                if result.returncode != 0:
                    raise SystemExit(f"{name}: extraction failed: {result.stdout}{result.stderr}")
                counts[name] = edit_comments(os.path.join(copy, ".zerv", "comments.json"),
                                             args.edit_every, args.edit_share)
                subprocess.run(["sync"], check=True)
                inject_time, result = timed([binary, "comments", "inject"], copy, "CONFIRM\n")
                injected = [line for line in result.stdout.splitlines()
                            if line.startswith("Total comments injected")]
                counts[name] += (injected[0] if injected else "no total", result.returncode)
                if round_number > 0:
                    times[name]["extract"].append(extract_time)
                    times[name]["inject"].append(inject_time)
                digests[name] = tree_digest(copy)
            if args.old:
                same_sources.append(digests["zerv"] == digests["zerv (old)"])
    finally:
        shutil.rmtree(work, ignore_errors=True)
    print(f"tree: {tree}, {args.rounds} rounds, medians")
    print(f"{'program':<12} {'extract s':>10} {'inject s':>10} {'inject/extract':>15}  edits")
    for name, figures in times.items():
        extract = statistics.median(figures["extract"])
        inject = statistics.median(figures["inject"])
        entries, files, total, status = counts[name]
        print(f"{name:<12} {extract:>10.4f} {inject:>10.4f} {inject / extract:>15.2f}  "
              f"{entries} entries in {files} files; {total}; status {status}")
    if args.old:
        print("sources after injection byte-identical in every round:",
              "yes" if all(same_sources) else "NO")


if __name__ == "__main__":
    main()
