#!/usr/bin/env python3
"""Times `zerv comments inject` against `zerv comments extract` on files made to be hard for
the grammars, at two sizes each, with the peak memory of both: the injection's time should
stay within its budget (one second plus 2 ms per KiB) beyond extraction-like work, and grow
linearly with the file (a ratio near 2 for twice the input).

Usage: bench/remark_inject_adversarial.py --zerv PATH [--dir DIR] [--scale N] [--only WORD]
       bench/remark_inject_adversarial.py --zerv PATH --large [--dir DIR]

Each input is one file with a comment on its first and last lines; the first comment is
edited, as a user would, and injected with CONFIRM typed. The shapes, in each language whose
grammar they trouble: long runs of "<" (shell, Kotlin, Dart, Lua, the rest of the C family),
"/*" and "*/" mixed (C#, Zig, C, Java, Rust, Go, Swift), deep nesting of brackets (every
grammar), heredoc and interpolation soups (Ruby, PHP, shell, Elixir, Dart), and refused
edits by the thousand (Haskell, every line's comment turned into an operator).

With --large, four large files instead, for the memory a reading takes against its allowance
(32 MiB plus 40 bytes per byte of the file): 10 MB of C on one line (its last comment
edited), 5 MB of Ruby "#{" nested, 200,000 lines of Python `vI = I  # note I` (every comment
edited) and 100 MB of minified JavaScript (one comment edited).
"""
import argparse
import json
import os
import shutil
import subprocess
import tempfile

# Per language: the suffix and the line-comment marker.
LANGUAGES = {
    "shell": (".sh", "#"), "kotlin": (".kotlin", "//"), "dart": (".dart", "//"),
    "lua": (".lua", "--"), "c": (".c", "//"), "cpp": (".cpp", "//"), "csharp": (".cs", "//"),
    "zig": (".zig", "//"), "java": (".java", "//"), "rust": (".rs", "//"), "go": (".go", "//"),
    "swift": (".swift", "//"), "javascript": (".js", "//"), "typescript": (".ts", "//"),
    "python": (".py", "#"), "ruby": (".rb", "#"), "php": (".php", "//"),
    "elixir": (".ex", "#"), "scala": (".scala", "//"), "haskell": (".hs", "--"),
    "julia": (".jl", "#"), "ocaml": (".ml", None),
}


def body_lt(n):
    return "<" * n


def body_block_mix(n):
    return ("/* */ */ /* /* " * (n // 15 + 1))[:n]


def body_nesting(n):
    return "(" * (n // 2) + ")" * (n // 2)


def body_ruby_soup(n):
    unit = '"#{'
    depth = n // (len(unit) + 2)
    return "x = " + unit * depth + "1" + '}"' * depth


def body_php_soup(n):
    return "$(" * (n // 2)


def body_shell_soup(n):
    return "x=<<A $(echo \"${y:-<<B}\" `" * (n // 30)


def body_elixir_soup(n):
    unit = '"#{'
    depth = n // (len(unit) + 2)
    return "x = " + unit * depth + "1" + '}"' * depth


def body_dart_soup(n):
    unit = "'${"
    depth = n // (len(unit) + 2)
    return "var x = " + unit * depth + "1" + "}'" * depth


# Shape: (languages, body maker).
SHAPES = {
    "runs of <": (["shell", "kotlin", "dart", "lua", "c", "cpp", "java", "rust", "go", "swift",
                   "javascript", "typescript", "scala", "julia"], body_lt),
    "/* */ mixed": (["csharp", "zig", "c", "java", "rust", "go", "swift", "javascript", "kotlin",
                     "dart", "scala"], body_block_mix),
    "deep nesting": (list(LANGUAGES), body_nesting),
    "interpolation soup": (["ruby"], body_ruby_soup),
    "$( soup": (["php"], body_php_soup),
    "heredoc soup": (["shell"], body_shell_soup),
    "elixir soup": (["elixir"], body_elixir_soup),
    "dart soup": (["dart"], body_dart_soup),
}


def comment(language, text):
    suffix, marker = LANGUAGES[language]
    return f"(* {text} *)" if marker is None else f"{marker} {text}"


def make_file(root, language, body):
    suffix, _ = LANGUAGES[language]
    head = "<?php\n" if language == "php" else ""
    name = os.path.join(root, "f" + suffix)
    with open(name, "w") as out:
        out.write(head + comment(language, "top comment") + "\n" + body + "\n" +
                  comment(language, "tail comment") + "\n")


def make_refusals(root, lines):
    with open(os.path.join(root, "f.hs"), "w") as out:
        for i in range(lines):
            out.write(f"x{i} = {i} --c{i} here\n")


def timed(binary, cwd, args, answer=None):
    """Wall time in seconds and peak memory in MiB of one run."""
    result = subprocess.run(["/usr/bin/time", "-f", "%e %M", binary] + args, cwd=cwd,
                            input=answer, stdout=subprocess.PIPE, stderr=subprocess.PIPE,
                            text=True)
    seconds, kib = result.stderr.split()[-2:]
    return float(seconds), int(kib) / 1024, result.stdout


def edit_comments(cwd, edit_all=False, new_text="top comment, edited"):
    path = os.path.join(cwd, ".zerv", "comments.json")
    with open(path) as f:
        records = json.load(f)
    for record in records:
        comments = record.get("comments")
        if isinstance(comments, list):
            for entry in (comments if edit_all else comments[:1]):
                entry["content"] = new_text
    with open(path, "w") as f:
        json.dump(records, f)


def measure(binary, root, edit_all=False, new_text="top comment, edited"):
    extract = timed(binary, root, ["comments", "extract"])
    if not os.path.exists(os.path.join(root, ".zerv", "comments.json")):
        return extract, (0.0, 0.0, ""), "no comments extracted"
    edit_comments(root, edit_all, new_text)
    inject = timed(binary, root, ["comments", "inject"], "CONFIRM\n")
    refused = "refused" if "Refused comment" in inject[2] else ""
    if "the grammar could not read" in inject[2]:
        refused = "over budget"
    return extract, inject, refused


def c_one_line(n):
    out, i = [], 0
    size = 0
    while size < n:
        part = f"int v{i} = {i}; "
        out.append(part)
        size += len(part)
        i += 1
    return "".join(out)


def minified_js(n):
    unit = "var a=function(b,c){return b+c*2},d=[1,2,3].map(function(e){return a(e,e)});"
    return unit * (n // len(unit))


def python_lines(lines):
    return "".join(f"v{i} = {i}  # note {i}\n" for i in range(lines))


def large(binary, directory):
    cases = [
        ("one-line C", "c", lambda: c_one_line(10_000_000), False, "last"),
        ('Ruby "#{" nested', "ruby", lambda: body_ruby_soup(5_000_000), False, "first"),
        ("Python lines", "python", None, True, "all"),
        ("minified JS", "javascript", lambda: minified_js(100_000_000), False, "first"),
    ]
    print(f"{'input':<20} {'bytes':>10} {'extract s':>9} {'MiB':>6} {'inject s':>9} {'MiB':>6}"
          f" {'allowance':>9}  outcome")
    for name, language, maker, every, which in cases:
        root = tempfile.mkdtemp(dir=directory)
        try:
            if maker is None:
                path = os.path.join(root, "f.py")
                with open(path, "w") as out:
                    out.write(python_lines(200_000))
            else:
                make_file(root, language, maker())
                path = os.path.join(root, "f" + LANGUAGES[language][0])
            size = os.path.getsize(path)
            extract = timed(binary, root, ["comments", "extract"])
            records_path = os.path.join(root, ".zerv", "comments.json")
            with open(records_path) as f:
                records = json.load(f)
            for record in records:
                entries = record.get("comments") or []
                chosen = entries if every else entries[-1:] if which == "last" else entries[:1]
                for entry in chosen:
                    entry["content"] = entry["content"] + ", edited"
            with open(records_path, "w") as f:
                json.dump(records, f)
            inject = timed(binary, root, ["comments", "inject"], "CONFIRM\n")
            outcome = "injected"
            if "the grammar could not read" in inject[2]:
                outcome = "refused: " + inject[2].split("the grammar could not read")[1].split("\n")[0]
            elif "too large" in inject[2]:
                outcome = "refused: too large"
            elif "Refused comment" in inject[2]:
                outcome = "refused"
            allowance = (32 * 2**20 + 40 * size) / 2**20
            print(f"{name:<20} {size:>10} {extract[0]:>9.2f} {extract[1]:>6.0f} {inject[0]:>9.2f}"
                  f" {inject[1]:>6.0f} {allowance:>9.0f}  {outcome}", flush=True)
        finally:
            shutil.rmtree(root)


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--zerv", required=True)
    parser.add_argument("--dir", default=tempfile.gettempdir())
    parser.add_argument("--scale", type=int, default=100_000, help="bytes of the smaller body")
    parser.add_argument("--only", help="only shapes or languages holding this word")
    parser.add_argument("--large", action="store_true", help="the four large files instead")
    args = parser.parse_args()
    binary = os.path.abspath(args.zerv)
    if args.large:
        large(binary, args.dir)
        return
    print(f"{'shape':<20} {'language':<11} {'bytes':>9} {'extract s':>9} {'MiB':>6} "
          f"{'inject s':>9} {'MiB':>6}  outcome")
    rows = [(shape, language, maker) for shape, (languages, maker) in SHAPES.items()
            for language in languages]
    for shape, language, maker in rows:
        if args.only and args.only not in shape and args.only != language:
            continue
        for size in (args.scale, 2 * args.scale):
            root = tempfile.mkdtemp(dir=args.dir)
            try:
                make_file(root, language, maker(size))
                (es, em, _), (is_, im, _), outcome = measure(binary, root)
                print(f"{shape:<20} {language:<11} {size:>9} {es:>9.2f} {em:>6.0f} "
                      f"{is_:>9.2f} {im:>6.0f}  {outcome}", flush=True)
            finally:
                shutil.rmtree(root)
    if not args.only or "refus" in args.only or args.only == "haskell":
        for lines in (2000, 4000):
            root = tempfile.mkdtemp(dir=args.dir)
            try:
                make_refusals(root, lines)
                (es, em, _), (is_, im, _), outcome = measure(binary, root, True, "> x")
                print(f"{'refused edits':<20} {'haskell':<11} {lines:>9} {es:>9.2f} {em:>6.0f} "
                      f"{is_:>9.2f} {im:>6.0f}  {outcome}", flush=True)
            finally:
                shutil.rmtree(root)


if __name__ == "__main__":
    main()
