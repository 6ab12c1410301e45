#!/usr/bin/env bash
# shellcheck disable=SC2016 # the fakes' bodies expand when they run
# scripts/bootstrap and scripts/run recover from the half-done states they can leave, in a
# temporary copy of the scripts with fake tools first on PATH (dpkg-query, apt-get, id, node,
# npm, cmake): nothing is installed, fetched or built, and nothing reaches the network
# (inside an `unshare -rn` namespace when one can be made).
set -euo pipefail
source_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
if [ -z "${ZERV_IN_NAMESPACE:-}" ] && unshare -rn true 2>/dev/null; then
  ZERV_IN_NAMESPACE=1 exec unshare -rn "$0" "$@"
fi
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
fail() {
  echo "FAILED: $*" >&2
  failures=$((failures + 1))
}

clone=$work/clone
mkdir -p "$clone/grammars" "$clone/cmake" "$work/bin" "$work/debian" "$work/home"
cp -r "$source_root/scripts" "$clone/"
cp "$source_root/cmake/grammars.cmake" "$clone/cmake/"
cp "$source_root/grammars/package.json" "$source_root/grammars/package-lock.json" "$clone/grammars/"

fake() { # NAME BODY: a fake program on PATH
  printf '#!/bin/bash\n%s\n' "$2" >"$work/bin/$1"
  chmod +x "$work/bin/$1"
}
# Every Debian package is installed unless FAKE_MISSING names it; installs are recorded.
fake dpkg-query 'for p in $FAKE_MISSING; do [ "${!#}" = "$p" ] && exit 1; done; printf "install ok installed"'
fake apt-get 'echo "apt-get $*" >>"$FAKE_LOG"'
fake id 'case "$1" in -u) echo "${FAKE_UID:-0}";; -un) echo tester;; esac'
fake node 'if [ -n "$FAKE_NODE_BROKEN" ]; then echo "You need to run \"nvm install default\"" >&2; exit 3; fi; echo v20'
# npm ci: writes every source CMake compiles, or fails, or hangs, as FAKE_NPM says.
fake npm 'echo "npm $* (node: $(command -v node))" >>"$FAKE_LOG"
case "$FAKE_NPM" in
  fail) echo "npm error network request failed" >&2; exit 1;;
  hang) exec sleep 600;;
esac
rm -rf node_modules
if [ "$(basename "$PWD")" = js_reader ]; then
  mkdir -p node_modules/typescript && echo {} >node_modules/typescript/package.json; exit 0
fi
for d in tree-sitter/vendor/tree-sitter/lib/src $(sed -n "/^set(ZERV_GRAMMAR_DIRS/,/)/{s/^set(ZERV_GRAMMAR_DIRS//;s/[ )]//g;/./p}" ../cmake/grammars.cmake | sed "s|$|/src|"); do
  mkdir -p "node_modules/$d"; echo "/* $d */" >"node_modules/$d/parser.c"
done
echo "int x;" >node_modules/tree-sitter/vendor/tree-sitter/lib/src/lib.c'
# cmake: configuring fails while FAKE_CMAKE_FAIL is set, leaving CMakeCache.txt as CMake does;
# building makes a zerv that says it ran.
fake cmake 'if [ "$1" = --build ]; then
  [ -f "$2/Makefile" ] || { echo "gmake: *** No rule to make target '\''Makefile'\''. Stop." >&2; exit 2; }
  printf "#!/bin/sh\necho zerv ran\n" >"$2/zerv"; chmod +x "$2/zerv"; echo "[100%] Linking CXX executable zerv"; exit 0
fi
dir=${4#-B}; [ "$3" = -B ] && dir=$4
mkdir -p "$dir"; echo cache >"$dir/CMakeCache.txt"
echo "cmake $*" >>"$FAKE_LOG"
if [ -n "$FAKE_CMAKE_FAIL" ]; then echo "CMake Error: parser.c is missing" >&2; exit 1; fi
echo all: >"$dir/Makefile"'
# Debian's node and npm, reached only through ZERV_DEBIAN_BIN.
cp "$work/bin/npm" "$work/debian/npm"
printf '#!/bin/bash\necho v18\n' >"$work/debian/node"
chmod +x "$work/debian/"*

export PATH="$work/bin:$PATH" HOME="$work/home" FAKE_LOG="$work/log" ZERV_DEBIAN_BIN="$work/debian"
export FAKE_MISSING="" FAKE_UID=0 FAKE_NODE_BROKEN="" FAKE_NPM="" FAKE_CMAKE_FAIL=""
export ZERV_FETCH_TICK=1 ZERV_FETCH_STALL=3

run() { # LABEL COMMAND...: runs a script of the clone, its standard error in $work/out
  local label=$1 start=$SECONDS
  shift
  : >"$FAKE_LOG"
  status=0
  "$@" >"$work/stdout" 2>"$work/out" || status=$?
  [ -z "${TIMES:-}" ] || echo "$label: $((SECONDS - start)) s" >&2
}
expect_line() { # LABEL TEXT: the output has a line holding TEXT
  grep -qF -- "$2" "$work/out" || fail "$1: no line with '$2' in: $(cat "$work/out")"
}
untrust() { # the fetched tree loses a source, as an interrupted fetch may leave it
  rm -f "$clone/grammars/node_modules/tree-sitter-go/src/parser.c"
}
last_line_is_step() { # LABEL: the output ends with one ==> line
  tail -n1 "$work/out" | grep -q '^==> ' || fail "$1: the last line is not a ==> line: $(tail -n3 "$work/out")"
}

# A fresh clone fetches once; the next run trusts the mark.
run fresh "$clone/scripts/bootstrap"
[ "$status" -eq 0 ] || fail "fresh: status $status: $(cat "$work/out")"
grep -q '^npm ci' "$FAKE_LOG" || fail "fresh: npm ci did not run"
run again "$clone/scripts/bootstrap"
expect_line again "language grammars already fetched"

# A source missing or changed: fetched again.
rm "$clone/grammars/node_modules/tree-sitter-bash/src/parser.c"
run missing "$clone/scripts/bootstrap"
grep -q '^npm ci' "$FAKE_LOG" || fail "missing source: not fetched again"
echo "changed" >>"$clone/grammars/node_modules/tree-sitter-c/src/parser.c"
run changed "$clone/scripts/bootstrap"
grep -q '^npm ci' "$FAKE_LOG" || fail "changed source: not fetched again"

# npm fails (no network): one closing ==> line saying what to run; the tree is not trusted.
export FAKE_NPM=fail
untrust
run npm-fails "$clone/scripts/bootstrap"
[ "$status" -ne 0 ] || fail "npm fails: status 0"
last_line_is_step "npm fails"
expect_line "npm fails" "fetching the language grammars failed"
expect_line "npm fails" "run: scripts/bootstrap"
# A fetch that hangs: a line every tick, given up after the stall.
export FAKE_NPM=hang
run hang "$clone/scripts/bootstrap"
[ "$status" -ne 0 ] || fail "hang: status 0"
expect_line hang "still fetching the language grammars"
expect_line hang "nothing came for 3 s"
last_line_is_step hang
export FAKE_NPM=""
[ ! -e "$clone/grammars/node_modules/.zerv-fetched" ] || fail "a failed fetch left the mark"
# ...even where the interrupted fetch left every source in place.
echo "/* half written */" >"$clone/grammars/node_modules/tree-sitter-go/src/parser.c"

run after-failure "$clone/scripts/bootstrap"
grep -q '^npm ci' "$FAKE_LOG" || fail "after a failed fetch: not fetched again"
grep -q 'update-notifier' "$FAKE_LOG" || fail "npm's update notice is not turned off"

# A node on PATH that does not run: Debian's node and npm fetch.
export FAKE_NODE_BROKEN=1
untrust
run broken-node "$clone/scripts/bootstrap"
[ "$status" -eq 0 ] || fail "broken node: status $status: $(cat "$work/out")"
grep -q "node: $work/debian/node" "$FAKE_LOG" || fail "broken node: Debian's node not used: $(cat "$FAKE_LOG")"
# ...and when Debian has none, nodejs and npm come with the other packages, in one call.
export ZERV_DEBIAN_BIN="$work/none" FAKE_MISSING="nodejs npm libfmt-dev"
untrust
run no-node-root "$clone/scripts/bootstrap"
[ "$(grep -c '^apt-get install' "$FAKE_LOG")" -eq 1 ] || fail "root: not one apt-get install: $(cat "$FAKE_LOG")"
grep -q '^apt-get install.* libfmt-dev nodejs npm' "$FAKE_LOG" || fail "root: packages: $(cat "$FAKE_LOG")"
export FAKE_UID=1000
untrust
run no-node-user "$clone/scripts/bootstrap"
[ "$(grep -c 'sudo' "$work/out")" -eq 1 ] || fail "user: not one sudo line: $(cat "$work/out")"
expect_line "no node, user" "sudo apt-get install -y libfmt-dev nodejs npm"
export FAKE_UID=0 FAKE_NODE_BROKEN="" FAKE_MISSING="" ZERV_DEBIAN_BIN="$work/debian"
run refetch "$clone/scripts/bootstrap"

# A configure that failed is configured again on the next run.
export FAKE_CMAKE_FAIL=1
run configure-fails "$clone/scripts/run" --help
[ "$status" -ne 0 ] || fail "failed configure: status 0"
expect_line "failed configure" "the next run configures again"
export FAKE_CMAKE_FAIL=""
run configure-again "$clone/scripts/run" --help
[ "$status" -eq 0 ] || fail "after a failed configure: status $status: $(cat "$work/out")"
grep -q '^cmake -S' "$FAKE_LOG" || fail "after a failed configure: not configured again"
grep -q 'zerv ran' "$work/stdout" || fail "after a failed configure: zerv did not run"
run configured "$clone/scripts/run"
expect_line configured "configuration up to date"

# A build directory made by root, then a run as another user: named, with the command.
export FAKE_UID=1000
run foreign-build "$clone/scripts/run"
[ "$status" -ne 0 ] || fail "foreign build: status 0"
expect_line "foreign build" "cannot be written by tester"
expect_line "foreign build" "Run: sudo chown -R tester: build/release"
export FAKE_UID=0

if [ "$failures" -ne 0 ]; then
  echo "set-up recovery: $failures check(s) FAILED" >&2
  exit 1
fi
echo "set-up recovery: all checks passed"
