#!/usr/bin/env python3
"""Writes a large mixed-language source tree for timing `zerv comments extract`.

Usage: bench/make_comment_tree.py DIR [--files N] [--density typical|dense] [--seed S]
                                   [--shape mixed|git] [--code valid|loose]

Every file gets line and block comments in its language's syntax (plain ASCII, Chinese and
a few escapes), code lines between them, and a size of roughly 1 to 8 KiB. "typical" puts a
comment on about one line in eight (real checkouts measured here have one comment per 400
to 500 bytes); "dense" on about one line in three, a stress case whose comments file is
more than half the size of the tree. About one file
in ten is a non-source file (README, .txt, .json) that the extraction must not read. Files
spread over nested directories, about 50 per directory. The output is the same for the same
seed.

Files of the languages that injection reads with a grammar are code of their language: the
comments sit between the statements of functions (or top-level definitions), so a parser
reads each file without error, as it reads a real project. --code loose writes the lines of
every language as one mix of statements instead (what this tree held before), which most
parsers read only through their error recovery.

--shape git lays out a tree like the sources of a mid-sized C project such as git (4,800
files unless --files says otherwise): C sources and headers of 2 to 60 KiB in a few wide
directories, shell test scripts of 1 to 30 KiB, Perl and Python helpers, and a third of the
files documentation and translations that the extraction does not read.
"""
import argparse
import os
import random

# suffix: (line marker, block opener, block closer); None when the language has none.
LANGUAGES = {
    ".py": ("#", '"""', '"""'), ".php": ("//", "/*", "*/"), ".cs": ("//", "/*", "*/"),
    ".java": ("//", "/*", "*/"), ".js": ("//", "/*", "*/"), ".ts": ("//", "/*", "*/"),
    ".c": ("//", "/*", "*/"), ".cpp": ("//", "/*", "*/"), ".go": ("//", "/*", "*/"),
    ".rs": ("//", "/*", "*/"), ".swift": ("//", "/*", "*/"), ".kotlin": ("//", "/*", "*/"),
    ".rb": ("#", "=begin", "=end"), ".sh": ("#", None, None), ".sql": ("--", "/*", "*/"),
    ".html": (None, "<!--", "-->"), ".xml": (None, "<!--", "-->"), ".css": (None, "/*", "*/"),
    ".scss": ("//", "/*", "*/"), ".dart": ("//", "/*", "*/"), ".lua": ("--", "--[[", "]]"),
    ".scala": ("//", "/*", "*/"), ".hs": ("--", "{-", "-}"), ".ex": ("#", None, None),
    ".erl": ("%", None, None), ".lsp": (";", None, None), ".scm": (";", None, None),
    ".rkt": (";", None, None), ".jl": ("#", "#=", "=#"), ".m": ("%", "%{", "}%"),
    ".nim": ("#", "#[", "]#"), ".zig": ("//", None, None), ".odin": ("//", "/*", "*/"),
    ".v": ("//", "/*", "*/"), ".ml": (None, "(*", "*)"), ".fs": ("//", "(*", "*)"),
    ".elm": ("--", "{-", "-}"), ".purs": ("--", "{-", "-}"), ".idr": ("--", "{-", "-}"),
    ".agda": ("--", "{-", "-}"), ".pt": ("%", "/*", "*/"), ".vue": ("//", "/*", "*/"),
    ".less": (None, "/*", "*/"), ".sass": ("//", "/*", "*/"), ".pl": ("#", "=pod", "=cut"),
}
OTHER_FILES = ["README", "notes.txt", "data.json", "Makefile", "LICENSE"]
WORDS = ("parse the input buffer before the loop reaches the end of the table and keep "
         "every offset in range so the caller sees a stable result").split()
CHINESE = ["计算结果", "读取配置文件", "注释", "检查边界条件", "返回空列表"]
CODE = ["value = compute(value, 42)", "if (count > limit) { return; }", "items.append(item)",
        "let total = a + b * c", "call(handler, \"text with a quote\\\" inside\")"]

# Code of the languages read with a grammar: (lines before the first function, the line that
# opens function {n}, its statements, the line that closes it, lines after the last one, the
# indentation of a statement). Statements stand alone in a function body; a language without
# functions around its statements (SQL, markup, style sheets) has no opening and closing.
C_LIKE = ["total = a + b * c;", "value = compute(value, 42);", "items[count] = item;",
          'call(handler, "text with a quote\\" inside");', "if (count > limit) { return; }"]
JS_LIKE = ["const total = a + b * c;", "value = compute(value, 42);", "items.push(item);",
           'call(handler, "text with a quote\\" inside");', "if (count > limit) { return; }"]
VALID_CODE = {
    ".c": ([], "void f{n}(void) {", C_LIKE, "}", [], "    "),
    ".cpp": ([], "void f{n}() {", C_LIKE, "}", [], "    "),
    ".cs": (["class Generated", "{"], "    void F{n}() {", C_LIKE, "    }", ["}"], "        "),
    ".java": (["class Generated {"], "    void f{n}() {", C_LIKE, "    }", ["}"], "        "),
    ".js": ([], "function f{n}() {", JS_LIKE, "}", [], "  "),
    ".ts": ([], "function f{n}(): void {", JS_LIKE, "}", [], "  "),
    ".php": (["<?php"], "function f{n}() {",
             ["$total = $a + $b * $c;", "$value = compute($value, 42);", "$items[] = $item;",
              'call($handler, "text with a quote\\" inside");',
              "if ($count > $limit) { return; }"], "}", [], "    "),
    ".go": (["package generated"], "func f{n}() {",
            ["total = a + b*c", "value = compute(value, 42)", "items = append(items, item)",
             'call(handler, "text with a quote\\" inside")', "if count > limit { return }"],
            "}", [], "\t"),
    ".rs": ([], "fn f{n}() {",
            ["let total = a + b * c;", "value = compute(value, 42);", "items.push(item);",
             'call(handler, "text with a quote\\" inside");', "if count > limit { return; }"],
            "}", [], "    "),
    ".swift": ([], "func f{n}() {",
               ["let total = a + b * c", "value = compute(value, 42)", "items.append(item)",
                'call(handler, "text with a quote\\" inside")', "if count > limit { return }"],
               "}", [], "    "),
    ".kotlin": ([], "fun f{n}() {",
                ["val total = a + b * c", "value = compute(value, 42)", "items.add(item)",
                 'call(handler, "text with a quote\\" inside")', "if (count > limit) { return }"],
                "}", [], "    "),
    ".scala": (["object Generated {"], "  def f{n}(): Unit = {",
               ["val total = a + b * c", "value = compute(value, 42)", "items.append(item)",
                'call(handler, "text with a quote\\" inside")', "if (count > limit) { return }"],
               "  }", ["}"], "    "),
    ".dart": ([], "void f{n}() {",
              ["var total = a + b * c;", "value = compute(value, 42);", "items.add(item);",
               'call(handler, "text with a quote\\" inside");', "if (count > limit) { return; }"],
              "}", [], "  "),
    ".zig": ([], "fn f{n}() void {",
             ["total = a + b * c;", "value = compute(value, 42);", "items[count] = item;",
              'call(handler, "text with a quote\\" inside");', "if (count > limit) return;"],
             "}", [], "    "),
    ".py": ([], "def f{n}():",
            ["total = a + b * c", "value = compute(value, 42)", "items.append(item)",
             'call(handler, "text with a quote\\" inside")', "if count > limit: return"],
            "", [], "    "),
    ".rb": ([], "def f{n}",
            ["total = a + b * c", "value = compute(value, 42)", "items << item",
             'call(handler, "text with a quote\\" inside")', "return if count > limit"],
            "end", [], "  "),
    ".lua": ([], "local function f{n}()",
             ["local total = a + b * c", "value = compute(value, 42)", "items[#items + 1] = item",
              'call(handler, "text with a quote\\" inside")', "if count > limit then return end"],
             "end", [], "  "),
    ".sh": ([], "f{n}() {",
            ["total=$((a + b * c))", 'value=$(compute "$value" 42)', 'items+=("$item")',
             'call "$handler" "text with a quote\\" inside"', '[ "$count" -gt "$limit" ] && return'],
            "}", [], "  "),
    ".ex": (["defmodule Generated do"], "  def f{n} do",
            ["total = a + b * c", "value = compute(value, 42)", "items = [item | items]",
             'call(handler, "text with a quote\\" inside")', "if count > limit, do: nil"],
            "  end", ["end"], "    "),
    ".jl": ([], "function f{n}()",
            ["total = a + b * c", "value = compute(value, 42)", "push!(items, item)",
             'call(handler, "text with a quote\\" inside")', "count > limit && return"],
            "end", [], "    "),
    ".hs": (["module Generated where"], None,
            ["total{n} = a + b * c", "value{n} = compute value 42", "items{n} = item : items",
             'text{n} = call handler "text with a quote\\" inside"'], None, [], ""),
    ".elm": (["module Generated exposing (..)"], None,
             ["total{n} = a + b * c", "value{n} = compute value 42", "items{n} = item :: items",
              'text{n} = call handler "text with a quote\\" inside"'], None, [], ""),
    ".ml": ([], None,
            ["let total{n} = a + b * c", "let value{n} = compute value 42",
             "let items{n} = item :: items", 'let text{n} = call handler "text with a quote\\" inside"'],
            None, [], ""),
    ".sql": ([], None,
             ["SELECT a + b * c FROM items;", "UPDATE items SET value = 42 WHERE id = 1;",
              "INSERT INTO items (name) VALUES ('it''s');", "DELETE FROM items WHERE id > 10;"],
             None, [], ""),
    ".html": (["<!DOCTYPE html>", "<html>", "<body>"], None,
              ["<p>value = compute(value, 42)</p>", '<a href="/items?id=1">items</a>',
               "<div class=\"total\">a + b * c</div>"], None, ["</body>", "</html>"], ""),
    ".xml": (['<?xml version="1.0" encoding="UTF-8"?>', "<items>"], None,
             ["  <item>value = compute(value, 42)</item>", '  <item name="total">a + b * c</item>'],
             None, ["</items>"], ""),
    ".css": ([], None,
             [".item { color: red; }", "#total > p { margin: 0 4px; }",
              'a[href="/x"] { content: "text"; }'], None, [], ""),
    ".scss": (["$size: 4px;"], None,
              [".item { color: red; }", "#total > p { margin: 0 $size; }",
               ".list { .item { padding: $size; } }"], None, [], ""),
}


def comment_text(rng):
    words = rng.sample(WORDS, rng.randint(3, 9))
    if rng.random() < 0.2:
        words.append(rng.choice(CHINESE))
    if rng.random() < 0.05:
        words.append('"quoted" \\ back\tslash')
    return " ".join(words)


# Cumulative chances per line: own-line comment, block comment, code with a trailing comment.
DENSITIES = {"typical": (0.06, 0.08, 0.12), "dense": (0.15, 0.22, 0.30)}


def file_text(rng, suffix, density, sizes=(1024, 8192)):
    line, opener, closer = LANGUAGES[".c" if suffix == ".h" else suffix]
    own_line, block, trailing = DENSITIES[density]
    lines = []
    target = rng.randint(*sizes)
    size = 0
    while size < target:
        roll = rng.random()
        if roll < own_line and line:
            piece = f"{line} {comment_text(rng)}"
        elif roll < block and opener:
            body = "\n".join(comment_text(rng) for _ in range(rng.randint(1, 4)))
            piece = f"{opener} {body} {closer}"
        elif roll < trailing and line:
            piece = f"{rng.choice(CODE)}  {line} {comment_text(rng)}"
        else:
            piece = rng.choice(CODE)
        lines.append(piece)
        size += len(piece) + 1
    return "\n".join(lines) + "\n"


def valid_file_text(rng, suffix, density, sizes=(1024, 8192)):
    """A file of `suffix` that its grammar reads without error, with comments as file_text()
    puts them: on lines of their own, as blocks and after statements."""
    line, opener, closer = LANGUAGES[".c" if suffix == ".h" else suffix]
    before, opening, statements, closing, after, indent = VALID_CODE[".c" if suffix == ".h" else suffix]
    own_line, block, trailing = DENSITIES[density]
    lines = list(before)
    target = rng.randint(*sizes)
    size = sum(len(piece) + 1 for piece in lines)
    number = 0
    while size < target:
        body = []
        if opening is not None:
            body.append(opening.replace("{n}", str(number)))
        # Every function gets a statement first: an empty body is no code in some languages.
        pieces = [indent + rng.choice(statements).replace("{n}", str(number))]
        for _ in range(rng.randint(3, 12)):
            roll = rng.random()
            if roll < own_line and line:
                pieces.append(f"{indent}{line} {comment_text(rng)}")
            elif roll < block and opener:
                text = "\n".join(comment_text(rng) for _ in range(rng.randint(1, 4)))
                if opener.startswith("="):  # Ruby's =begin and =end stand at the line start
                    pieces.append(f"{opener}\n{text}\n{closer}")
                else:
                    pieces.append(f"{indent}{opener} {text} {closer}")
            elif roll < trailing and line:
                statement = rng.choice(statements).replace("{n}", str(number))
                pieces.append(f"{indent}{statement}  {line} {comment_text(rng)}")
            else:
                pieces.append(indent + rng.choice(statements).replace("{n}", str(number)))
            number += opening is None
        body.extend(pieces)
        if closing:
            body.append(closing)
        number += 1
        lines.extend(body)
        size += sum(len(piece) + 1 for piece in body)
    lines.extend(after)
    return "\n".join(lines) + "\n"


def source_text(rng, suffix, density, code, sizes=(1024, 8192)):
    """The text of a source file of `suffix`: code of its language where a grammar reads it,
    unless `code` is "loose"."""
    if code == "valid" and (".c" if suffix == ".h" else suffix) in VALID_CODE:
        return valid_file_text(rng, suffix, density, sizes)
    return file_text(rng, suffix, density, sizes)


# --shape git: (share of the files, directories, suffix or None for a non-source file,
# smallest and largest size in bytes).
GIT_SHAPE = [
    (0.20, ["", "builtin", "compat", "refs", "xdiff"], ".c", (2048, 61440)),
    (0.10, ["", "compat", "refs"], ".h", (1024, 20480)),
    (0.25, ["t", "t/lib-test"], ".sh", (1024, 30720)),
    (0.02, ["perl", "contrib"], ".pl", (1024, 20480)),
    (0.03, ["contrib", "t"], ".py", (1024, 10240)),
    (0.40, ["Documentation", "Documentation/howto", "po"], None, (1024, 30720)),
]


def git_like(rng, index, density, code):
    """The path and text of file `index` of a --shape git tree."""
    _, directories, suffix, sizes = rng.choices(GIT_SHAPE, [kind[0] for kind in GIT_SHAPE])[0]
    directory = rng.choice(directories)
    if suffix is None:
        name = f"page{index}.{rng.choice(['txt', 'adoc', 'po'])}"
        text = "plain text # with a hash // and slashes\n" * (rng.randint(*sizes) // 41)
    else:
        name = f"file{index}{suffix}"
        text = source_text(rng, suffix, density, code, sizes)
    return directory, name, text


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("dir")
    parser.add_argument("--files", type=int)
    parser.add_argument("--density", choices=sorted(DENSITIES), default="typical")
    parser.add_argument("--seed", type=int, default=1)
    parser.add_argument("--shape", choices=["mixed", "git"], default="mixed")
    parser.add_argument("--code", choices=["valid", "loose"], default="valid")
    args = parser.parse_args()
    rng = random.Random(args.seed)
    if args.shape == "git":
        for index in range(args.files or 4800):
            directory, name, text = git_like(rng, index, args.density, args.code)
            directory = os.path.join(args.dir, directory)
            os.makedirs(directory, exist_ok=True)
            with open(os.path.join(directory, name), "w", encoding="utf-8") as out:
                out.write(text)
        return
    suffixes = sorted(LANGUAGES)
    per_dir = 50
    for index in range(args.files or 100_000):
        group = index // per_dir
        directory = os.path.join(args.dir, f"pkg{group // 40:03d}", f"mod{group % 40:02d}")
        os.makedirs(directory, exist_ok=True)
        if rng.random() < 0.1:
            name = f"{index}_{rng.choice(OTHER_FILES)}"
            text = "plain text # with a hash // and slashes\n" * rng.randint(10, 100)
        else:
            suffix = suffixes[index % len(suffixes)]
            name = f"file{index}{suffix}"
            text = source_text(rng, suffix, args.density, args.code)
        with open(os.path.join(directory, name), "w", encoding="utf-8") as out:
            out.write(text)


if __name__ == "__main__":
    main()
