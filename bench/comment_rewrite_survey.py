#!/usr/bin/env python3
"""Rewords every one-line comment of a source tree with zerv and judges the result with each
language's own tools.

    bench/comment_rewrite_survey.py DIRECTORY [--zerv PATH] [--jobs N]

Copies DIRECTORY, runs `zerv comments extract` in the copy, appends " (reworded)" to every
one-line entry of .zerv/comments.json and runs `zerv comments inject` (answering CONFIRM).
Then, per language with a tool on this machine:

  * an entry counts as a comment of the language when its text, with every letter and digit
    replaced, leaves the tool's reading of the file unchanged (the tool's reading leaves out
    comments and keeps only the kind of doc comments, so the text of a string, regular
    expression, heredoc or directive changes it);
  * an entry went in when its line holds the reworded text afterwards; refused entries are
    injected again, a few per run, to collect the reasons zerv gives;
  * entries refused as directives (shebangs, encoding lines, magic comments, build lines...),
    which must be refused, are counted apart and left out of the share of ordinary rewordings
    accepted;
  * every rewritten file is read before and after: any difference is an accepted edit that
    changed code.

Each language ends with a summary line: language | comments by its tool | directives refused |
ordinary rewordings accepted | files whose code an accepted edit changed.

Nothing is fetched: DIRECTORY is any tree of sources. Tools used: python3, ruby (Ripper) and
php through the readers in tests/tools, node with tests/tools/js_reader (npm ci there first),
shfmt, luac5.4, sqlparse's lexer through tests/tools/sql_tokens.py (apt-get install
python3-sqlparse; dollar-quoted routine bodies read as code), gcc, ocamlc, rustc (with
RUSTC_BOOTSTRAP=1 for its syntax tree), go with tests/tools/go_tokens.go (Go's own scanner),
java with tests/tools/JavaTokens.java (javac's own scanner), elixir with
tests/tools/elixir_quoted.exs, escript with tests/tools/erlang_tokens.escript. A language whose
tool is missing is reported on all its entries, strings and directives included, without
judging them, and again without the entries that zerv itself refuses as directives or as inside
a literal, and without entries that have no letter or digit (as a judge leaves them out).
"""

import argparse
import collections
import concurrent.futures
import hashlib
import json
import os
import random
import re
import shutil
import subprocess
import sys
import tempfile

ROOT = os.path.dirname(os.path.dirname(os.path.abspath(__file__)))
READERS = os.path.join(ROOT, "tests", "tools")  # the readers the tests judge rewrites with
JS_READER = os.path.join(READERS, "js_reader", "read_tokens.js")
GO_READER = os.path.join(tempfile.gettempdir(), f"zerv-survey-go-tokens-{os.getuid()}")
SUFFIX = " (reworded)"
EXTRACTED = "comments.extracted.json"  # the extraction's own copy, beside the comments file
REFUSED = re.compile(r"Refused comment at line (\d+) in (.*?): (.*)$")

def rust_tidy(text):
    # Token streams kept for derives show doc comments inline; positions of a line whose
    # comment grew shift, those of code do not matter here (its tokens are compared).
    text = re.sub(r'DocComment\((\w+), (\w+), "(?:[^"\\]|\\.)*"\)', r"DocComment(\1, \2, <doc text>)", text)
    text = re.sub(r"[^\s(]+:\d+:\d+: \d+:\d+ \(#\d+\)", "<span>", text)
    out, doc = [], -1
    for line in text.split("\n"):
        stripped = line.strip()
        if stripped.startswith("span:") or stripped.startswith("id: "):
            continue
        if stripped == "kind: DocComment(":
            doc = 0
        elif doc >= 0:
            doc += 1
            if doc == 2:
                out.append("<doc text>")
                doc = -1
                continue
        out.append(line)
    return "\n".join(out)


def ocaml_tidy(text):
    # The printer breaks lines by their width, which a doc comment's length changes, and a
    # break may print a blank or nothing: white space is left out (an edit that reaches code
    # still shows, by its letters).
    return re.sub(r"\s+", "", re.sub(r'(ocaml\.(?:doc|text))\s+"(?:[^"\\]|\\.)*"', r'\1 "<doc text>"', text))


def squeeze(text):
    return re.sub(r"\s+", " ", text).strip()


class Tool:
    """A language's own reader: `argv` with file names appended; batch readers end each
    file's output with '=== END' or '=== ERROR'."""

    def __init__(self, argv, probe, batch=False, stderr=False, tidy=None, env=None):
        self.argv, self.probe, self.batch = argv, probe, batch
        self.stderr, self.tidy, self.env = stderr, tidy, env

    def usable(self):
        try:
            env = dict(os.environ, **(self.env or {}))
            result = subprocess.run(self.probe, capture_output=True, env=env, timeout=120)
            if result.returncode == 0:
                return None
            said = (result.stderr or result.stdout).decode(errors="replace").strip()
            return f"{self.probe[0]}: exit status {result.returncode}: {said.splitlines()[0] if said else ''}"
        except (OSError, subprocess.TimeoutExpired) as error:
            return f"{self.probe[0]}: {error}"

    def _clean(self, text, digest=False):
        text = re.sub(r"0x[0-9a-fA-F]+", "0x", text)
        text = self.tidy(text) if self.tidy else text
        # Thousands of variants are only compared: their digests keep memory small.
        return hashlib.sha256(text.encode(errors="surrogateescape")).hexdigest() if digest else text

    def read(self, files, jobs=1, digest=False):
        """What the tool reads in each file (cwd is the file's directory), None when refused;
        with `digest`, a digest of it."""
        if not self.batch:
            with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
                return list(pool.map(lambda path: self._read_one(path, digest), files))
        out = [None] * len(files)
        groups = collections.defaultdict(list)
        for i, path in enumerate(files):
            groups[os.path.dirname(path)].append(i)
        chunks = [(directory, indexes[start : start + 200])
                  for directory, indexes in groups.items()
                  for start in range(0, len(indexes), 200)]

        def read_chunk(chunk):
            directory, indexes = chunk
            printed = self._run(directory, [os.path.basename(files[i]) for i in indexes])
            current, k = [], 0
            for line in printed.split("\n"):
                if k >= len(indexes):
                    break
                if line in ("=== END", "=== ERROR"):
                    out[indexes[k]] = (self._clean("\n".join(current), digest)
                                       if line == "=== END" else None)
                    current, k = [], k + 1
                else:
                    current.append(line)

        with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
            list(pool.map(read_chunk, chunks))
        return out

    def _run(self, directory, names, want_status=False):
        env = dict(os.environ, **(self.env or {}))
        result = subprocess.run(self.argv + names, cwd=directory, capture_output=True, env=env)
        text = (result.stderr if self.stderr else result.stdout).decode(errors="replace")
        return (result.returncode, text) if want_status else text

    def _read_one(self, path, digest=False):
        status, text = self._run(os.path.dirname(path), [os.path.basename(path)], True)
        return self._clean(text, digest) if status == 0 else None


def gcc(language):
    return Tool(["gcc", "-fpreprocessed", "-dD", "-E", "-P", "-x", language], ["gcc", "--version"],
                tidy=squeeze)


TOOLS = {
    "python": Tool([sys.executable, os.path.join(READERS, "python_tokens.py")],
                   [sys.executable, "--version"], batch=True),
    "ruby": Tool(["ruby", os.path.join(READERS, "ruby_tokens.rb")], ["ruby", "--version"],
                 batch=True),
    "javascript": Tool(["node", JS_READER], ["node", JS_READER], batch=True),
    "typescript": Tool(["node", JS_READER], ["node", JS_READER], batch=True),
    "shell": Tool(["shfmt", "-mn"], ["shfmt", "--version"]),
    "php": Tool(["php", os.path.join(READERS, "php_tokens.php")], ["php", "--version"],
                batch=True),
    "lua": Tool(["luac5.4", "-p", "-l", "-l"], ["luac5.4", "-v"]),
    # The Debian package python3-sqlparse, for the system's Python.
    "sql": Tool(["/usr/bin/python3", os.path.join(READERS, "sql_tokens.py")],
                ["/usr/bin/python3", "-c", "import sqlparse"], batch=True),
    "c": gcc("c"),
    "cpp": gcc("c++"),
    # Edition 2024 first (let chains), 2021 where that refuses the file (`gen` as a name).
    "rust": Tool(["sh", "-c", 'if out=$(rustc --edition 2024 --crate-type lib -Zunpretty=ast-tree'
                  ' "$0" 2>/dev/null); then printf "%s\\n" "$out"; else exec rustc --edition 2021'
                  ' --crate-type lib -Zunpretty=ast-tree "$0"; fi'],
                 ["rustc", "--version"], tidy=rust_tidy, env={"RUSTC_BOOTSTRAP": "1"}),
    "ocaml": Tool(["ocamlc", "-stop-after", "parsing", "-dsource"], ["ocamlc", "-version"],
                  stderr=True, tidy=ocaml_tidy),
    # The probe builds the reader once; GO111MODULE=off lets a lone file build anywhere.
    "go": Tool([GO_READER], ["go", "build", "-o", GO_READER, os.path.join(READERS, "go_tokens.go")],
               batch=True, env={"GO111MODULE": "off"}),
    "elixir": Tool(["elixir", os.path.join(READERS, "elixir_quoted.exs")], ["elixir", "--version"],
                   batch=True),
    "erlang": Tool(["escript", os.path.join(READERS, "erlang_tokens.escript")],
                   ["erl", "-noshell", "-eval", "halt()."], batch=True),
    "java": Tool(["java"] + [f"--add-exports=jdk.compiler/com.sun.tools.javac.{p}=ALL-UNNAMED"
                             for p in ("parser", "util", "file")]
                 + [os.path.join(READERS, "JavaTokens.java")],
                 ["java", "-version"], batch=True),
}

EXTENSIONS = {
    ".py": "python", ".rb": "ruby", ".js": "javascript", ".jsx": "javascript",
    ".mjs": "javascript", ".cjs": "javascript", ".ts": "typescript", ".tsx": "typescript",
    ".sh": "shell", ".bash": "shell", ".php": "php", ".lua": "lua", ".rs": "rust", ".c": "c",
    ".h": "c", ".cpp": "cpp", ".cc": "cpp", ".cxx": "cpp", ".hpp": "cpp", ".hh": "cpp",
    ".ml": "ocaml", ".mli": "ocaml", ".go": "go", ".java": "java", ".cs": "csharp",
    ".swift": "swift", ".hs": "haskell", ".scala": "scala", ".sc": "scala", ".ex": "elixir",
    ".exs": "elixir", ".dart": "dart", ".jl": "julia", ".kotlin": "kotlin", ".zig": "zig",
    ".sql": "sql", ".r": "r", ".erl": "erlang", ".hrl": "erlang", ".zsh": "zsh", ".fish": "fish",
}


def zerv(binary, directory, args, stdin=None):
    env = dict(os.environ, HOME=directory, ZERV_LANG="en")
    return subprocess.run([binary] + args, cwd=directory, input=stdin, capture_output=True,
                          env=env, text=True)


def one_line_entries(records):
    for record in records:
        for entry in record.get("comments", []):
            line = str(entry.get("line", ""))
            if line.isdigit() and isinstance(entry.get("content"), str):
                yield record["file"], int(line), entry


def masked(text):
    return re.sub(r"[A-Za-z0-9]", lambda m: "q" if m.group(0) != "q" else "z", text)


def classify(language, tool, work, jobs, items):
    """items: (file, line, content) of one language; returns {item: True/False/None}.

    The entries of a file are judged together: one variant masks all of them, and only a
    group whose variant reads differently is split in two and judged again, so a file whose
    entries are all comments costs one run of the tool (masking only replaces letters and
    digits, so it cannot undo another masking's change)."""
    originals, spans = {}, {}  # spans: item -> (line index, start, end) of its text
    for item in items:
        name, line, content = item
        if not re.search(r"[A-Za-z0-9]", content):
            continue
        text = originals.setdefault(name, open(os.path.join(work["before"], name), encoding="utf-8",
                                                errors="surrogateescape").read().split("\n"))
        if line > len(text) or content not in text[line - 1]:
            continue
        # The last place: a line comment ends the line, the code before it may hold the same text.
        at = text[line - 1].rfind(content)
        spans[item] = (line - 1, at, at + len(content))
    reading = read_all(tool, [os.path.join(work["before"], n) for n in originals], jobs, True)
    before = dict(zip(originals, reading))
    result = {item: None for item in items}
    groups = collections.defaultdict(list)
    for item in spans:
        if before[item[0]] is not None:
            groups[item[0]].append(item)
    pending = list(groups.values())
    rounds = 0
    while pending:
        paths = []
        for number, group in enumerate(pending):
            lines = list(originals[group[0][0]])
            for item in group:
                row, start, end = spans[item]
                lines[row] = lines[row][:start] + masked(lines[row][start:end]) + lines[row][end:]
            # Batch readers print no file name: their variants share a directory and are read
            # in one run per chunk. The others get the file's own name, which some print.
            base = os.path.basename(group[0][0])
            if tool.batch:
                directory = os.path.join(work["variants"], language, str(rounds))
                path = os.path.join(directory, f"{number}_{base}")
            else:
                directory = os.path.join(work["variants"], language, str(rounds), str(number))
                path = os.path.join(directory, base)
            os.makedirs(directory, exist_ok=True)
            with open(path, "w", encoding="utf-8", errors="surrogateescape") as out:
                out.write("\n".join(lines))
            paths.append(path)
        after = read_all(tool, paths, jobs, True)
        shutil.rmtree(os.path.join(work["variants"], language, str(rounds)), ignore_errors=True)
        following = []
        for group, read in zip(pending, after):
            if read == before[group[0][0]]:
                result.update((item, True) for item in group)
            elif len(group) == 1:
                result[group[0]] = False
            else:
                half = len(group) // 2
                following += [group[:half], group[half:]]
        pending, rounds = following, rounds + 1
    return result


def read_all(tool, paths, jobs, digest=False):
    return tool.read(paths, jobs, digest)


def refusal_reasons(binary, before_dir, extracted, refused, jobs):
    """Injects refused entries again, five per run (zerv shows five errors), each run in a
    scratch copy of the file alone beside its record of the extraction; returns
    {(file, line, content): reason}."""
    runs = []
    by_file = collections.defaultdict(list)
    for item in refused:
        by_file[item[0]].append(item)
    for name, items in by_file.items():
        for start in range(0, len(items), 5):
            runs.append((name, items[start : start + 5]))

    def run(job):
        name, items = job
        with tempfile.TemporaryDirectory() as scratch:
            os.makedirs(os.path.join(scratch, os.path.dirname(name)), exist_ok=True)
            shutil.copy(os.path.join(before_dir, name), os.path.join(scratch, name))
            os.makedirs(os.path.join(scratch, ".zerv"))
            # The lines' other entries go along unedited, so that each entry still names
            # its comment as it did in the whole run.
            wanted = collections.Counter((str(l), c) for _, l, c in items)
            lines = {str(l) for _, l, _ in items}
            entries = []
            for entry in extracted.get(name, {}).get("comments", []):
                key = (str(entry.get("line")), entry.get("content"))
                if key[0] not in lines:
                    continue
                edited = wanted[key] > 0
                wanted[key] -= edited
                entries.append({"line": key[0], "content": key[1] + (SUFFIX if edited else "")})
            if not entries:
                entries = [{"line": str(l), "content": c + SUFFIX} for _, l, c in items]
            record = {"file": name, "comments": entries}
            with open(os.path.join(scratch, ".zerv", "comments.json"), "w") as out:
                json.dump([record], out, ensure_ascii=False)
            if name in extracted:
                with open(os.path.join(scratch, ".zerv", EXTRACTED), "w") as out:
                    json.dump([extracted[name]], out, ensure_ascii=False)
            printed = zerv(binary, scratch, ["comments", "inject"], "CONFIRM\n")
            with open(os.path.join(scratch, name), encoding="utf-8", errors="surrogateescape") as f:
                after = f.read().split("\n")
        reasons = {}
        for text in (printed.stdout + printed.stderr).splitlines():
            match = REFUSED.search(text)
            if match:
                reasons[int(match.group(1))] = match.group(3)
        for _, line, content in items:
            if line not in reasons and line <= len(after):
                reasons[line] = "(no refusal: the line was written as " + repr(after[line - 1][-80:]) + ")"
        return {item: reasons.get(item[1], "(no refusal, line gone)") for item in items}

    out = {}
    with concurrent.futures.ThreadPoolExecutor(jobs) as pool:
        for found in pool.map(run, runs):
            out.update(found)
    return out


def reason_kind(reason):
    """The reason with file-specific details (line numbers, quoted text) taken out."""
    if reason.startswith("(no refusal: the line was written"):
        return "(no refusal: written otherwise than the entry says)"
    reason = re.sub(r"\bline \d+\b", "line N", reason)
    return re.sub(r'"[^"]*"', '"…"', reason)


def find_binary(given):
    if given:
        return given
    for build in ("build/release", "build/test"):
        path = os.path.join(ROOT, build, "zerv")
        if os.access(path, os.X_OK):
            return path
    return shutil.which("zerv")


def main():
    parser = argparse.ArgumentParser(description=__doc__.split("\n")[0])
    parser.add_argument("directory")
    parser.add_argument("--zerv", help="the zerv binary (default: build/release or build/test)")
    parser.add_argument("--jobs", type=int, default=4)
    parser.add_argument("--show", type=int, default=3, help="examples shown per finding")
    parser.add_argument("--sample", type=int, default=0,
                        help="judge at most this many entries per language, drawn at random"
                             " (all are reworded and injected)")
    args = parser.parse_args()
    binary = find_binary(args.zerv and os.path.abspath(args.zerv))
    if not binary:
        sys.exit("no zerv binary: build it or pass --zerv")

    with tempfile.TemporaryDirectory(prefix="comment-survey-") as temp:
        work = {k: os.path.join(temp, k) for k in ("before", "tree", "variants")}
        ignore = shutil.ignore_patterns(".git", ".zerv", "node_modules")
        shutil.copytree(args.directory, work["before"], symlinks=True, ignore=ignore)
        shutil.copytree(work["before"], work["tree"], symlinks=True)
        os.makedirs(work["variants"])
        extracted = zerv(binary, work["tree"], ["comments", "extract"])
        if extracted.returncode != 0:
            sys.exit("extract failed: " + extracted.stdout + extracted.stderr)
        comments_path = os.path.join(work["tree"], ".zerv", "comments.json")
        with open(comments_path, encoding="utf-8") as f:
            records = json.load(f)
        extracted_path = os.path.join(work["tree"], ".zerv", EXTRACTED)
        if os.path.exists(extracted_path):
            with open(extracted_path, encoding="utf-8") as f:
                work["extracted"] = {record["file"]: record for record in json.load(f)}
        else:
            work["extracted"] = {}
        items = []
        for name, line, entry in one_line_entries(records):
            items.append((name, line, entry["content"]))
            entry["content"] += SUFFIX
        with open(comments_path, "w", encoding="utf-8") as f:
            json.dump(records, f, ensure_ascii=False, indent=2)
        injected = zerv(binary, work["tree"], ["comments", "inject"], "CONFIRM\n")

        by_language = collections.defaultdict(list)
        for item in items:
            language = EXTENSIONS.get(os.path.splitext(item[0])[1].lower())
            if language:
                by_language[language].append(item)

        print(f"tree: {args.directory}  binary: {binary}  one-line entries: {len(items)}")
        print(f"inject exit status: {injected.returncode}")
        for language in sorted(by_language):
            chosen = by_language[language]
            if args.sample and len(chosen) > args.sample:
                # A sample keeps big trees quick where the reader is slow.
                chosen = random.Random(len(chosen)).sample(chosen, args.sample)
                print(f"\n(sampled {args.sample} of {len(by_language[language])} {language} entries)")
            report(language, chosen, work, binary, args)


def accepted_items(work, items):
    """The items whose line holds the reworded text afterwards, and of those the ones written
    as typed: the line reads as before once the added words are taken out."""
    cache, out, as_typed = {}, set(), set()
    for item in items:
        name, line, content = item
        if name not in cache:
            cache[name] = tuple(
                open(os.path.join(work[k], name), encoding="utf-8", errors="surrogateescape")
                .read().split("\n") for k in ("tree", "before"))
        lines, old = cache[name]
        if line <= len(lines) and (content + SUFFIX) in lines[line - 1]:
            out.add(item)
            if line <= len(old) and lines[line - 1].replace(SUFFIX, "") == old[line - 1]:
                as_typed.add(item)
    return out, as_typed


def report(language, items, work, binary, args):
    tool = TOOLS.get(language)
    problem = tool.usable() if tool else "no reader of this language here"
    print(f"\n== {language}: {len(items)} one-line entries in {len({i[0] for i in items})} files")
    accepted, as_typed = accepted_items(work, items)
    if problem:
        # Without the language's own reader, every entry counts, strings and directives too.
        refused = [i for i in items if i not in accepted]
        reasons = refusal_reasons(binary, work["before"], work["extracted"], refused, args.jobs)
        rate = 100.0 * len(as_typed) / len(items) if items else 100.0
        print(f"   tool unusable, not judged: {problem}")
        print(f"   all entries: {len(items)}; accepted {len(accepted)}, as typed {len(as_typed)}:"
              f" {rate:.1f}% written as typed")
        for reason, count in collections.Counter(reason_kind(reasons[i]) for i in refused).most_common(8):
            print(f"     refused {count:5d}: {reason}")
        for item in refused[: args.show]:
            print(f"       e.g. {item[0]}:{item[1]}: {item[2][:70]!r}: {reasons[item][:100]}")
        # Without a judge, zerv's own reasons set apart what is not an ordinary rewording:
        # directives, and text its grammar reads as a literal (check the examples shown).
        # As a judge would, leave out entries without a letter or digit (rulers).
        directives = [i for i in refused if is_directive_refusal(reasons[i])]
        literals = [i for i in refused if i not in directives and is_literal_refusal(reasons[i])]
        apart = set(directives) | set(literals)
        rulers = [i for i in items if i not in apart and not re.search(r"[A-Za-z0-9]", i[2])]
        ordinary = len(items) - len(apart) - len(rulers)
        typed = sum(1 for i in as_typed if re.search(r"[A-Za-z0-9]", i[2]))
        ordinary_rate = 100.0 * typed / ordinary if ordinary else 100.0
        print(f"   by zerv's reasons: directives {len(directives)}, literals {len(literals)};"
              f" without a letter or digit {len(rulers)} ({sum(1 for i in rulers if i not in accepted)}"
              f" refused); of the other {ordinary} entries {ordinary_rate:.1f}% written as typed")
        for reason, count in collections.Counter(
                reason_kind(reasons[i]) for i in refused
                if i not in apart and i not in rulers).most_common(8):
            print(f"     ordinary refused {count:5d}: {reason}")
        for item in [i for i in refused if i not in apart and i not in rulers][: args.show]:
            print(f"       ordinary e.g. {item[0]}:{item[1]}: {item[2][:70]!r}: {reasons[item][:100]}")
        for item in literals[: args.show]:
            print(f"       literal e.g. {item[0]}:{item[1]}: {item[2][:70]!r}")
        print(f"   summary | {language} | unjudged {len(items)} | {len(directives)} |"
              f" {rate:.1f}% as typed of all, {ordinary_rate:.1f}% without directives and"
              f" literals by zerv's reasons | -")
        return
    is_comment = classify(language, tool, work, args.jobs, items)
    refused = [i for i in items if i not in accepted]
    reasons = refusal_reasons(binary, work["before"], work["extracted"], refused, args.jobs)

    comments = [i for i in items if is_comment[i]]
    others = [i for i in items if is_comment[i] is False]
    unknown = [i for i in items if is_comment[i] is None]
    comment_refusals = collections.Counter(reason_kind(reasons[i]) for i in comments if i not in accepted)
    # Directives must be refused: they are not ordinary rewordings and stay out of the share.
    directives = sum(1 for i in comments if i not in accepted and is_directive_refusal(reasons[i]))
    ordinary = len(comments) - directives
    took = sum(1 for i in comments if i in accepted)
    typed = sum(1 for i in comments if i in as_typed)
    rate = 100.0 * took / ordinary if ordinary else 100.0
    typed_rate = 100.0 * typed / ordinary if ordinary else 100.0
    print(f"   comments by the tool: {len(comments)}; directives refused: {directives};"
          f" of the {ordinary} ordinary rewordings accepted {took}, refused {ordinary - took}:"
          f" {rate:.1f}% written, {typed_rate:.1f}% as typed")
    for item in [i for i in comments if i in accepted and i not in as_typed][: args.show]:
        print(f"       not as typed e.g. {item[0]}:{item[1]}: {item[2][:70]!r}")
    for reason, count in comment_refusals.most_common():
        print(f"     refused {count:5d}: {reason}")
    for item in [i for i in comments if i not in accepted][: args.show]:
        print(f"       e.g. {item[0]}:{item[1]}: {item[2][:70]!r}: {reasons[item][:100]}")
    other_accepted = [i for i in others if i in accepted]
    other_refusals = collections.Counter(reason_kind(reasons[i]) for i in others if i not in accepted)
    print(f"   not comments by the tool (strings, code, directives): {len(others)};"
          f" accepted {len(other_accepted)}, refused {len(others) - len(other_accepted)}")
    for reason, count in other_refusals.most_common(8):
        print(f"     refused {count:5d}: {reason}")
    for item in other_accepted[: args.show]:
        print(f"       accepted e.g. {item[0]}:{item[1]}: {item[2][:70]!r}")
    print(f"   not judged (no letters, line moved, or the tool refuses the file as it was): {len(unknown)}")

    files = sorted({i[0] for i in accepted})
    before = read_all(tool, [os.path.join(work["before"], f) for f in files], args.jobs)
    after = read_all(tool, [os.path.join(work["tree"], f) for f in files], args.jobs)
    changed = [(f, b, a) for f, b, a in zip(files, before, after) if b is not None and a != b]
    code = [f for f, b, a in changed if without_directives(a) != without_directives(b)]
    directives = [f for f, b, a in changed if f not in code]
    unreadable = sum(1 for b in before if b is None)
    print(f"   rewritten files: {len(files)} ({unreadable} the tool refuses as they were);"
          f" accepted edits that changed code: {len(code)} files;"
          f" that changed only directives the tool obeys: {len(directives)} files")
    for name in code[: args.show]:
        print(f"       code changed: {name}")
    for name in directives[: args.show]:
        print(f"       directive changed: {name}")
    print(f"   summary | {language} | {len(comments)} | {len(comments) - ordinary} |"
          f" {rate:.1f}% ({typed_rate:.1f}% as typed) | {len(code)}")


def is_directive_refusal(reason):
    """True for a refusal that names a directive: a comment some tool reads, or the shebang."""
    return "directive" in reason.lower() or '"#!" line' in reason


def is_literal_refusal(reason):
    """True for a refusal that names a literal the grammar reads where the entry lies."""
    return re.search(r"is inside (a string|a heredoc|a nowdoc|a regular expression|a template"
                     r" string|a character literal|a symbol|raw text)", reason) is not None


def without_directives(reading):
    """A reading without the lines that stand for directives (magic comments, pragmas...)."""
    if reading is None:
        return None
    return [l for l in reading.split("\n") if not l.startswith(DIRECTIVE_LINES)]


# How the readers show the directives they obey.
DIRECTIVE_LINES = ("magic ", "pragma ", "reference ", "directive ")


if __name__ == "__main__":
    main()
