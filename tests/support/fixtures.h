// Shared test fixtures: temporary directories, temporary git repositories and a runner
// for the built zerv binary.
#pragma once

#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "platform/process.h"
#include "platform/progress.h"

namespace zerv::testing {

namespace fs = std::filesystem;

// Who must be able to reach a temporary directory: its owner only, or every user (a test
// that drops privileges), which needs every directory above it open to others.
enum class Reach { owner, others };

// A fresh directory, removed with everything in it when the object goes. It lies in TMPDIR
// (or /tmp); one that others must reach lies there when every directory above lets others
// through, else in /tmp.
class TempDir {
 public:
  explicit TempDir(Reach reach = Reach::owner);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const fs::path& path() const { return path_; }
  // Writes `content` to `relative` (creating directories) and returns the full path.
  fs::path write(const std::string& relative, const std::string& content) const;
  std::string read(const std::string& relative) const;

 private:
  fs::path path_;
};

// Changes the working directory for its lifetime.
class ChangeDir {
 public:
  explicit ChangeDir(const fs::path& to);
  ~ChangeDir();

 private:
  fs::path previous_;
};

// Sets (or with nullopt, removes) an environment variable for its lifetime.
class ScopedEnv {
 public:
  ScopedEnv(std::string name, std::optional<std::string> value);
  ~ScopedEnv();

 private:
  std::string name_;
  std::optional<std::string> previous_;
};

// Makes progress lines read a clock that goes a whole progress delay further at each
// reading, so that any work runs long enough to show its progress at every step.
class SlowProgressClock {
 public:
  SlowProgressClock()
      : guard_([this] {
          return std::chrono::steady_clock::time_point() + platform::kProgressDelay * ++readings_;
        }) {}

 private:
  std::atomic<long> readings_{0};
  platform::ProgressClockOverride guard_;
};

// Lowers the limit on open descriptors to at most `limit` for its lifetime.
class DescriptorLimit {
 public:
  explicit DescriptorLimit(unsigned long limit);
  ~DescriptorLimit();

 private:
  unsigned long previous_ = 0;
  bool lowered_ = false;
};

// A git repository in a temporary directory, with user name and e-mail set locally.
class GitRepo : public TempDir {
 public:
  GitRepo();
  // Runs git in the repository; throws when it fails. Returns its standard output.
  std::string git(const std::vector<std::string>& args) const;
  // Writes a file, stages it and commits with `message`; returns the new commit's hash.
  std::string commit_file(const std::string& relative, const std::string& content,
                          const std::string& message) const;
};

// Why a user other than the owner cannot reach `path`: the first directory on the way
// that does not let others through (no search permission for them), or nothing.
std::optional<std::string> closed_to_others(const fs::path& path);

// How a body run as another user ended: passed or not, or not run at all, and why.
struct ChildRun {
  bool passed = false;
  std::optional<std::string> not_run;  // a reason for GTEST_SKIP
};

// Runs `body` in a child process and gives its result. When the tests run as root, the
// child first becomes "nobody", the new owner of `dir` and everything in it, so that file
// permissions apply to it; when nobody cannot reach `dir` (a fixture under a 0700 home or a
// private TMPDIR: make it with Reach::others), the body does not run and `not_run` says why.
ChildRun in_unprivileged_child(const fs::path& dir, const std::function<bool()>& body);

// Runs a command in `dir` and returns its result.
platform::ProcessResult run_in(const fs::path& dir, const std::vector<std::string>& argv,
                               const platform::ProcessOptions& options = {});

struct ZervRun {
  std::vector<std::string> args;
  std::string input;  // piped to standard input
  fs::path cwd;       // defaults to the current directory
  std::vector<std::pair<std::string, std::optional<std::string>>> env;  // extra settings
  int stdout_fd = -1;  // an open file for standard output instead of a captured pipe
  int stderr_fd = -1;  // the same for standard error
  // A program and its arguments that run zerv (to measure it, say).
  std::vector<std::string> wrapper;
  fs::path binary;  // the zerv binary to run, when not the built one
};

// The built zerv binary at a path that every user can reach: the built one when they can,
// else a link to it (or a copy) in a temporary directory of Reach::others; nothing when no
// such place exists.
std::optional<fs::path> zerv_binary_open_to_others();

// Runs the built zerv binary with piped input, an isolated HOME, ZERV_LANG and the AI
// settings cleared unless `env` sets them.
platform::ProcessResult run_zerv(const ZervRun& run);

// Path of the built zerv binary.
std::string zerv_binary();

}  // namespace zerv::testing
