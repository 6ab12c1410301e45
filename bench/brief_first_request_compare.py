#!/usr/bin/env python3
"""Times `zerv brief` from its start to its first request on a tree, against a plain read of
the same files and, with --patterns, against git listing the tree with the same ignore
patterns; with the peak memory of each run beside the size of that request.

Usage: bench/brief_first_request_compare.py TREE --zerv PATH --reader PATH
                                            [--old PATH] [--patterns N ...] [--rounds N]

TREE is the working directory of every run. --reader is bench/plain_read from the same
build. Each zerv run answers the task and mode questions from a pipe and sends its file
choice request to a small service on 127.0.0.1 started here, which takes the time when the
whole request has arrived and replies that no file is needed (the run then ends).

--patterns N (any number of them) writes a .gitignore of N patterns that match nothing in
the tree (names, extensions, directories, rooted paths, globs with and without a fixed
start) for the rounds of that figure, and times `git ls-files --others --exclude-standard`
on the same tree beside it (a throwaway repository outside the tree; the tree is not
touched but for the .gitignore, which is put back afterwards). 0 times the tree as it is.

--old is a second zerv binary (say one built from an earlier commit): it is timed the same
way, and the requests that the two send are compared byte for byte after every round.

Runs are interleaved after one untimed warm-up round; the table shows medians, each time as
a multiple of the plain read's (or of git's, with patterns), and each peak memory against
the request: the goal reads as `peak <= 2 x request + 32 MiB`.
"""
import hashlib
import http.server
import json
import os
import random
import shutil
import statistics
import subprocess
import tempfile
import threading
import time

from remark_extract_compare import comparison_parser

REPLY = json.dumps({"id": "bench", "object": "chat.completion", "created": 0, "model": "m",
                    "choices": [{"index": 0, "message": {"role": "assistant",
                                                          "content": "{\"files\": []}"},
                                 "finish_reason": "stop"}]}).encode()


class Service(http.server.ThreadingHTTPServer):
    """Records the arrival time, size and digest of every chat request."""

    def __init__(self):
        super().__init__(("127.0.0.1", 0), Handler)
        self.arrivals = []

    def url(self):
        return f"http://127.0.0.1:{self.server_address[1]}/v1"


class Handler(http.server.BaseHTTPRequestHandler):
    protocol_version = "HTTP/1.1"

    def do_POST(self):
        body = self.rfile.read(int(self.headers.get("Content-Length", 0)))
        self.server.arrivals.append((time.perf_counter(), len(body),
                                     hashlib.sha256(body).hexdigest()))
        self.send_response(200)
        self.send_header("Content-Type", "application/json")
        self.send_header("Content-Length", str(len(REPLY)))
        self.end_headers()
        self.wfile.write(REPLY)

    def log_message(self, *args):
        pass


def timed(command, cwd, env=None, stdin=None):
    """Wall time in seconds and peak resident memory in MiB (from /usr/bin/time, since a
    child forked from Python would report Python's) of one run of `command`."""
    start = time.perf_counter()
    result = subprocess.run(["/usr/bin/time", "-f", "%M", *command], cwd=cwd, env=env,
                            input=stdin, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)
    seconds = time.perf_counter() - start
    if result.returncode != 0 and env is None:
        raise SystemExit(f"{command[0]} failed: {result.stderr.decode(errors='replace')}")
    return start, seconds, int(result.stderr.split()[-1]) / 1024


def first_request(zerv, tree, service, home):
    """Seconds to the first request, peak MiB of the whole run, request bytes and digest."""
    env = {k: v for k, v in os.environ.items() if "proxy" not in k.lower()}
    env.update(HOME=home, ZERV_LANG="en", AI_API_KEY="sk-bench", AI_API_URL=service.url(),
               AI_MODEL="bench-model")
    before = len(service.arrivals)
    start, _, memory = timed([zerv, "brief"], tree, env=env, stdin=b"Add a --json flag\n1\n")
    if len(service.arrivals) == before:
        raise SystemExit(f"{zerv} sent no request")
    arrived, size, digest = service.arrivals[before]
    return arrived - start, memory, size, digest


def ignore_patterns(count, seed=7):
    """`count` .gitignore lines of the usual kinds, none of which matches a generated tree."""
    rng = random.Random(seed)
    kinds = [
        lambda w, n: f"{w}{n}",                # a name at any depth
        lambda w, n: f"*.{w}{n}",              # an extension
        lambda w, n: f"{w}{n}/",               # a directory at any depth
        lambda w, n: f"/{w}{n}",               # a rooted name
        lambda w, n: f"/{w}/{w}{n}/",          # a rooted path
        lambda w, n: f"{w}{n}*.bak",           # a glob with a fixed start
        lambda w, n: f"*~{w}{n}",              # a glob with a fixed end
        lambda w, n: f"docs/**/{w}{n}.html",   # a rooted glob
        lambda w, n: f"**/{w}{n}/cache",       # a glob at any depth
        lambda w, n: f"[Tt]mp{w}{n}",          # a class
    ]
    words = ["zzbuild", "zzcache", "zztarget", "zzvendor", "zzout", "zzgen", "zzlogs"]
    return [rng.choice(kinds)(rng.choice(words), n) for n in range(count)]


def main():
    parser = comparison_parser(__doc__.splitlines()[0])
    parser.add_argument("--patterns", type=int, nargs="*", default=[])
    args = parser.parse_args()
    tree = os.path.abspath(args.tree)
    zervs = {"zerv": os.path.abspath(args.zerv)}
    if args.old:
        zervs["zerv (old)"] = os.path.abspath(args.old)
    service = Service()
    threading.Thread(target=service.serve_forever, daemon=True).start()
    home = tempfile.mkdtemp(prefix="zerv-home-")
    git_dir = tempfile.mkdtemp(prefix="zerv-git-")
    git = shutil.which("git")
    if git:
        subprocess.run([git, "init", "-q", "--bare", git_dir], check=True)
    gitignore = os.path.join(tree, ".gitignore")
    saved = open(gitignore, "rb").read() if os.path.exists(gitignore) else None
    same_bytes = True
    try:
        for count in args.patterns or [None]:
            if count:
                with open(gitignore, "w") as handle:
                    handle.write("\n".join(ignore_patterns(count)) + "\n")
            names = ["plain read", *zervs]
            if count is not None and git:
                names.append("git ls-files")
            times = {name: [] for name in names}
            memory = {name: [] for name in names}
            sizes = []
            for round_number in range(args.rounds + 1):
                digests = set()
                for name in names:
                    if name == "plain read":
                        _, seconds, mib = timed([os.path.abspath(args.reader), tree], tree)
                    elif name == "git ls-files":
                        _, seconds, mib = timed([git, f"--git-dir={git_dir}", f"--work-tree={tree}",
                                                 "ls-files", "--others", "--exclude-standard"],
                                                tree)
                    else:
                        seconds, mib, size, digest = first_request(zervs[name], tree, service,
                                                                   home)
                        digests.add(digest)
                        sizes.append(size)
                    if round_number > 0:
                        times[name].append(seconds)
                        memory[name].append(mib)
                same_bytes = same_bytes and len(digests) == 1
            plain = statistics.median(times["plain read"])
            git_time = statistics.median(times["git ls-files"]) if "git ls-files" in times else None
            request_mib = statistics.median(sizes) / 2**20
            label = "tree as it is" if not count else f"{count} ignore patterns"
            print(f"tree: {tree}, {label}, {args.rounds} rounds, medians; "
                  f"first request {request_mib:.2f} MiB, memory goal "
                  f"{2 * request_mib + 32:.1f} MiB")
            print(f"{'program':<14} {'seconds':>9} {'x plain read':>13} {'x git':>7} "
                  f"{'peak MiB':>9} {'peak/request':>13}")
            for name in names:
                seconds = statistics.median(times[name])
                mib = statistics.median(memory[name])
                against_git = f"{seconds / git_time:>7.2f}" if git_time else f"{'':>7}"
                ratio = f"{mib / request_mib:>13.2f}" if name.startswith("zerv") else ""
                print(f"{name:<14} {seconds:>9.4f} {seconds / plain:>13.2f} {against_git} "
                      f"{mib:>9.1f} {ratio}")
    finally:
        if saved is None:
            if args.patterns and os.path.exists(gitignore):
                os.remove(gitignore)
        else:
            with open(gitignore, "wb") as handle:
                handle.write(saved)
        service.shutdown()
        shutil.rmtree(home, ignore_errors=True)
        shutil.rmtree(git_dir, ignore_errors=True)
    if args.old:
        print("requests of zerv and zerv (old) byte-identical in every round:",
              "yes" if same_bytes else "NO")


if __name__ == "__main__":
    main()
