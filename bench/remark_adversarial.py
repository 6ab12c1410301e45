#!/usr/bin/env python3
"""Times `zerv comments extract` on crafted inputs at two sizes each, to show that the time
grows linearly (a ratio near 2 for twice the input) and how much memory a run takes.

Usage: bench/remark_adversarial.py --zerv PATH [--old PATH] [--dir DIR]

Inputs: a C file of block openers that never close ("/* * " repeated), a C file of
"int a a a ...", one line of 25 or 50 MB, and a tree 750 or 1500 directories deep with a
commented file at every level. --old times a second binary on the same inputs.
"""
import argparse
import os
import subprocess
import tempfile


def unclosed_openers(root, scale):
    with open(os.path.join(root, "open.c"), "w") as out:
        out.write("/* kept */ // line\n" + "/* * " * (scale * 1_000_000) + "\n// after\n")


def repeated_words(root, scale):
    with open(os.path.join(root, "words.c"), "w") as out:
        out.write("int " + "a " * (scale * 2_500_000) + "\n")


def long_line(root, scale):
    with open(os.path.join(root, "line.js"), "w") as out:
        out.write("x = 1; " * (scale * 25 * 1024 * 1024 // 7) + "// end\n")


def deep_tree(root, scale):
    path = root
    for level in range(scale * 750):
        path = os.path.join(path, "d")
        os.mkdir(path)
        with open(os.path.join(path, "f.py"), "w") as out:
            out.write(f"# level {level}\n")


INPUTS = {"unclosed /* runs": unclosed_openers, "int a a a": repeated_words,
          "one long line": long_line, "deep tree": deep_tree}


def run(binary, cwd):
    """Wall time in seconds and peak memory in MiB of one extraction. /usr/bin/time starts
    it: a child forked from this (large) Python process would report its parent's memory."""
    result = subprocess.run(["/usr/bin/time", "-f", "%e %M", binary, "comments", "extract"],
                            cwd=cwd, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE,
                            text=True, check=True)
    seconds, kib = result.stderr.split()[-2:]
    return float(seconds), int(kib) / 1024

def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zerv", required=True)
    parser.add_argument("--old")
    parser.add_argument("--dir", default=tempfile.gettempdir())
    args = parser.parse_args()
    binaries = {"zerv": os.path.abspath(args.zerv)}
    if args.old:
        binaries["zerv (old)"] = os.path.abspath(args.old)
    print(f"{'input':<18} {'program':<11} {'1x s':>8} {'2x s':>8} {'ratio':>6} {'2x MiB':>8}")
    for name, make in INPUTS.items():
        trees = []
        for scale in (1, 2):
            root = tempfile.mkdtemp(prefix="zerv-adversarial-", dir=args.dir)
            make(root, scale)
            trees.append(root)
        for label, binary in binaries.items():
            figures = [run(binary, root) for root in trees]
            (small, _), (large, memory) = figures
            print(f"{name:<18} {label:<11} {small:>8.3f} {large:>8.3f} "
                  f"{large / max(small, 1e-9):>6.2f} {memory:>8.1f}")
        for root in trees:
            subprocess.run(["rm", "-rf", root], check=True)


if __name__ == "__main__":
    main()
