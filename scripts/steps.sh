# shellcheck shell=bash
# Shared by scripts/bootstrap, scripts/run and scripts/test (sourced, not run). Each step
# says what it is doing on standard error as it starts, so that a long step never looks like
# a hang and standard output stays the program's own.

# Prints one line for a step that starts now, or for what a step found.
step() {
  printf '==> %s\n' "$*" >&2
}

# Jobs for the build and the tests: one per processor this process may run on.
job_count() {
  nproc
}

# writable_by_me PATH: fails, naming PATH and the command that gives it back, when PATH or
# anything in it belongs to another user or cannot be written (as after `sudo scripts/run`).
writable_by_me() {
  local path=$1 foreign
  # root writes anything; its own later runs need no check.
  [ -e "$path" ] && [ "$(id -u)" -ne 0 ] || return 0
  foreign=$(find "$path" \( ! -user "$(id -u)" -o ! -writable \) -print -quit 2>/dev/null || true)
  if [ -n "$foreign" ]; then
    step "${foreign#"$root"/} cannot be written by $(id -un) (another user, root perhaps, made it)"
    step "Run: sudo chown -R $(id -un): ${path#"$root"/}   (from $root), then this command again"
    return 1
  fi
}

# The mark that a configure of its directory ended well. CMake writes CMakeCache.txt even
# when configuring fails, so only this file says "configured".
configured_mark=.zerv-configured

# configure DIR CMAKE_OPTION...: configures the build in DIR. Its output goes to
# DIR/configure.log, and to standard error in full when configuring fails.
configure() {
  local dir=$1
  shift
  writable_by_me "$dir" || return 1
  if [ -f "$dir/$configured_mark" ]; then
    step "configuring ${dir#"$root"/} (updating the earlier configuration)"
  else
    step "configuring ${dir#"$root"/}"
  fi
  mkdir -p "$dir"
  rm -f "$dir/$configured_mark"
  if ! cmake -S "$root" -B "$dir" "$@" >"$dir/configure.log" 2>&1; then
    cat "$dir/configure.log" >&2
    step "configuring failed (log: $dir/configure.log); the next run configures again"
    return 1
  fi
  touch "$dir/$configured_mark"
}

# configure_once DIR CMAKE_OPTION...: configures DIR unless a configure of it ended well
# before (the build itself configures again when a CMakeLists.txt changed).
configure_once() {
  if [ -f "$1/$configured_mark" ]; then
    writable_by_me "$1" || return 1
    step "configuration up to date (${1#"$root"/})"
  else
    configure "$@"
  fi
}

# build DIR: builds everything in DIR. CMake's progress lines ("[ 42%] Building ...") and the
# compiler's messages show on standard error as they come; the whole log is kept in
# DIR/build.log.
build() {
  local dir=$1 log=$1/build.log start=$SECONDS
  step "building ${dir#"$root"/} with $(job_count) jobs"
  if ! cmake --build "$dir" -j "$(job_count)" 2>&1 | tee "$log" |
    { grep --line-buffered -Ev '^\[ *[0-9]+%\] Built target |^Consolidate compiler generated' >&2 || true; }; then
    step "build failed (full log: $log)"
    return 1
  fi
  if grep -qE '^\[ *[0-9]+%\] (Building|Linking)' "$log"; then
    step "built in $((SECONDS - start)) s"
  else
    step "build up to date: nothing to compile"
  fi
}
