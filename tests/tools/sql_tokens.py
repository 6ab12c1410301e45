"""Prints what a SQL lexer (sqlparse's, from the Debian package python3-sqlparse) reads in each
file named on the command line: its tokens without comments and blanks, one a line. The text of
a dollar-quoted literal is read as code too, as PostgreSQL reads a routine body in PL/pgSQL or
SQL. Each file's output ends with "=== END", or "=== ERROR" when it cannot be read."""

import re
import sys

from sqlparse import lexer, tokens

DOLLAR = re.compile(r"(\$(?:[_A-Za-z\u00c0-\u00dc]\w*)?\$)(.*)\1\Z", re.S)


def read(text, out):
    for ttype, value in lexer.tokenize(text):
        if ttype in tokens.Comment or ttype in tokens.Text.Whitespace or ttype in tokens.Newline:
            continue
        body = DOLLAR.match(value) if ttype in tokens.Literal else None
        if body:
            out.append(f"{body.group(1)}")
            read(body.group(2), out)
            out.append(f"{body.group(1)}")
            continue
        out.append(f"{ttype} {value}")


for name in sys.argv[1:]:
    try:
        with open(name, encoding="utf-8") as f:
            found = []
            read(f.read(), found)
        print("\n".join(found))
        print("=== END")
    except (OSError, UnicodeDecodeError, RecursionError):
        print("=== ERROR")
