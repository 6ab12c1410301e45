// Injection on files that are hard to read: Ctrl-C during a slow read, and inputs that overflow
// a grammar's stack. Each runs the built zerv binary.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "support/fixtures.h"

namespace zerv::remark_planter {
namespace {

using testing::TempDir;
namespace fs = std::filesystem;

// The built zerv running `comments inject` in `dir`, its confirmation given, its standard
// output read through a pipe.
class InjectChild {
 public:
  explicit InjectChild(const fs::path& dir) {
    int in[2];
    int out[2];
    if (::pipe(in) != 0 || ::pipe(out) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      ::dup2(out[1], 2);
      ::close(in[0]);
      ::close(in[1]);
      ::close(out[0]);
      ::close(out[1]);
      if (::chdir(dir.c_str()) != 0) ::_exit(127);
      ::setenv("HOME", dir.c_str(), 1);
      ::setenv("ZERV_LANG", "en", 1);
      // The runner's own Ctrl-C handling must not carry over.
      ::signal(SIGINT, SIG_DFL);
      const std::string binary = testing::zerv_binary();
      ::execl(binary.c_str(), binary.c_str(), "comments", "inject", nullptr);
      ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    output_fd_ = out[0];
    const std::string answer = "CONFIRM\n";
    if (::write(in[1], answer.data(), answer.size()) != static_cast<ssize_t>(answer.size())) {
      throw std::runtime_error("write");
    }
    ::close(in[1]);
  }
  ~InjectChild() {
    if (output_fd_ >= 0) ::close(output_fd_);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
  }

  pid_t pid() const { return pid_; }

  // Reads until `text` was written (or the output ended); returns all read so far.
  const std::string& read_until(const std::string& text) {
    char buffer[4096];
    while (output_.find(text) == std::string::npos) {
      const ssize_t n = ::read(output_fd_, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n <= 0) break;
      output_.append(buffer, static_cast<std::size_t>(n));
    }
    return output_;
  }

  // Reads the rest of the output and waits for the end: the wait status.
  int wait() {
    read_until(std::string(1, '\0'));
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  const std::string& output() const { return output_; }

 private:
  pid_t pid_ = -1;
  int output_fd_ = -1;
  std::string output_;
};

// A shell file that its grammar reads slowly (its time grows with the square of the run of
// "<"), its first comment edited.
std::string slow_shell_file(std::size_t openers) {
  return "# top comment\n" + std::string(openers, '<') + "\n# tail comment\n";
}

// Ctrl-C while a slow file is read: the read is cancelled and the file stays as it was, the
// small files already written stay written whole, nothing is left beside them, one line says
// how many files were written, and the status is 130.
TEST(InjectLimits, CtrlCDuringASlowReadLeavesTheFileAndCountsTheWrittenOnes) {
  TempDir dir;
  const std::string slow = slow_shell_file(2'000'000);
  dir.write("slow.sh", slow);
  std::string records = R"([{"file": "slow.sh", "comments": [{"line": "1", "content": "top"}]})";
  constexpr int kSmall = 50;
  for (int i = 0; i < kSmall; ++i) {
    dir.write("s" + std::to_string(i) + ".py", "x = 1  # old\n");
    records += ",{\"file\": \"s" + std::to_string(i) +
               ".py\", \"comments\": [{\"line\": \"1\", \"content\": \"new\"}]}";
  }
  dir.write(".zerv/comments.json", records + "]");
  const std::set<fs::path> before = [&] {
    std::set<fs::path> names;
    for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
      names.insert(entry.path());
    }
    return names;
  }();

  InjectChild child(dir.path());
  child.read_until("Injecting comments to source files...");
  ::kill(child.pid(), SIGINT);
  const int status = child.wait();
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 130) << status << child.output();

  EXPECT_EQ(dir.read("slow.sh"), slow);
  int written = 0;
  for (int i = 0; i < kSmall; ++i) {
    const std::string text = dir.read("s" + std::to_string(i) + ".py");
    if (text == "x = 1  # new\n") {
      ++written;
    } else {
      EXPECT_EQ(text, "x = 1  # old\n") << i;
    }
  }
  const std::string line =
      "Interrupted. Files written before the interrupt: " + std::to_string(written) + "\n";
  EXPECT_NE(child.output().find(line), std::string::npos) << child.output();
  EXPECT_EQ(child.output().find("Comment injection completed!"), std::string::npos);
  std::set<fs::path> after;
  for (const auto& entry : fs::recursive_directory_iterator(dir.path())) {
    after.insert(entry.path());
  }
  EXPECT_EQ(after, before);
}

}  // namespace
}  // namespace zerv::remark_planter
