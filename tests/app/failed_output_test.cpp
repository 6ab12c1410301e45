// A write to standard output or standard error that fails ends the command with status 1:
// nothing goes on after a screen that was not seen.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "support/fixtures.h"

namespace zerv::testing {
namespace {

// An open descriptor of /dev/full, where every write fails with ENOSPC.
class FullDevice {
 public:
  FullDevice() : fd_(::open("/dev/full", O_WRONLY | O_CLOEXEC)) { EXPECT_GE(fd_, 0); }
  ~FullDevice() { ::close(fd_); }
  int fd() const { return fd_; }

 private:
  int fd_;
};

const std::string kNoSpace = "zerv: cannot write to standard output: No space left on device\n";

// A project whose comments file gives the one comment of a.py a new text.
void comments_to_inject(const TempDir& project) {
  project.write("a.py", "x = 1  # old\n");
  project.write(".zerv/comments.json",
                R"([{"file": "a.py", "comments": [{"line": "1", "content": "new"}]}])");
}

TEST(FailedOutput, AFullStandardOutputEndsTheCommandWithStatusOne) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  repo.write("a.txt", "changed\n");
  comments_to_inject(repo);
  struct Case {
    std::vector<std::string> args;
    std::string input;
  };
  const Case cases[] = {
      {{"--help"}, ""},
      {{"git", "history"}, "q\n"},
      {{"git", "reset"}, "y\n\n"},
      {{"comments", "inject"}, "CONFIRM\n"},
  };
  FullDevice full;
  for (const Case& c : cases) {
    const auto r =
        run_zerv({.args = c.args, .input = c.input, .cwd = repo.path(), .stdout_fd = full.fd()});
    EXPECT_EQ(r.exit_code, 1) << c.args[0];
    EXPECT_EQ(r.err, kNoSpace) << c.args[0];
  }
  // The warning screen was never shown: nothing was injected, and the reset was not made.
  EXPECT_EQ(repo.read("a.py"), "x = 1  # old\n");
  EXPECT_EQ(repo.read("a.txt"), "changed\n");
  // With an output that takes the screen, the same input injects the comment.
  EXPECT_EQ(run_zerv({.args = {"comments", "inject"}, .input = "CONFIRM\n", .cwd = repo.path()})
                .exit_code,
            0);
  EXPECT_EQ(repo.read("a.py"), "x = 1  # new\n");
}

TEST(FailedOutput, AFullStandardErrorEndsTheCommandWithStatusOne) {
  FullDevice full;
  for (const auto& args : std::vector<std::vector<std::string>>{{"gti"}, {"git"}}) {
    const auto r = run_zerv({.args = args, .stderr_fd = full.fd()});
    EXPECT_EQ(r.exit_code, 1) << args[0];
    EXPECT_EQ(r.out, "");
  }
}

// The history waits for a command on an input that stays open; once the reader of its output
// has gone, it ends instead of waiting for ever. `timeout` only guards the test run.
TEST(FailedOutput, HistoryPipedIntoAShortReaderEnds) {
  GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  const std::string script =
      "mkfifo answers && exec 3<>answers && "
      "{ timeout 120 \"$1\" git history <&3; echo $? > status; } | head -c1 >/dev/null; "
      "cat status";
  const auto r = run_in(repo.path(), {"sh", "-c", script, "sh", zerv_binary()},
                        {.environment = {{"HOME", repo.path().string()}, {"ZERV_LANG", "en"}}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "1\n") << r.err;
}

}  // namespace
}  // namespace zerv::testing
