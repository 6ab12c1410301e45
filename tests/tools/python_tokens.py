"""Prints what Python reads in each file named on the command line: the source encoding, the
warnings compiling it gives, and its tokens without comments, each with its line. A docstring
(the string that opens a module, class or function body) shows only its prefix and quotes.
Each file's output ends with "=== END", or "=== ERROR" when it does not compile."""
import ast
import io
import sys
import tokenize
import warnings


def docstrings(tree):
    for node in ast.walk(tree):
        if isinstance(node, (ast.Module, ast.ClassDef, ast.FunctionDef, ast.AsyncFunctionDef)):
            first = node.body[0] if node.body else None
            if (isinstance(first, ast.Expr) and isinstance(first.value, ast.Constant)
                    and isinstance(first.value.value, str)):
                yield (first.value.lineno, first.value.col_offset)


def read(data):
    with warnings.catch_warnings(record=True) as caught:
        warnings.simplefilter("always")
        compile(data, "f.py", "exec")
    with warnings.catch_warnings():
        warnings.simplefilter("ignore")
        docs = set(docstrings(ast.parse(data)))
    print(tokenize.detect_encoding(io.BytesIO(data).readline)[0])
    for warning in caught:
        print("warning", warning.category.__name__, warning.message)
    for t in tokenize.tokenize(io.BytesIO(data).readline):
        if t.type in (tokenize.COMMENT, tokenize.NL):
            continue
        s = t.string
        if t.type == tokenize.STRING and t.start in docs:
            body = s.lstrip("rRbBuUfF")
            s = s[: len(s) - len(body)] + body[:3]
        print(t.start[0], t.type, repr(s))


for name in sys.argv[1:]:
    try:
        read(open(name, "rb").read())
        print("=== END")
    except Exception:
        print("=== ERROR")
