#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>
#include <thread>

#include "platform/errors.h"
#include "support/fixtures.h"

namespace zerv::platform {
namespace {

TEST(ScriptedConsole, AnswersInOutputCaptured) {
  ScriptedConsole scripted({"first", "second", std::string(ScriptedConsole::kInterrupt)});
  ConsoleOverride use(scripted);
  print("hello");
  EXPECT_EQ(input("name? "), "first");
  EXPECT_EQ(console().hidden_input("key? "), "second");
  EXPECT_THROW(input("again? "), Interrupted);
  EXPECT_THROW(input("more? "), EndOfInput);
  EXPECT_EQ(scripted.output(), "hello\nname? key? \nagain? more? ");
  EXPECT_EQ(scripted.reads(), 3u);
}

TEST(TerminalConsole, PipedAnswersAreNotLostBetweenReads) {
  const auto result = platform::run_process({ZERV_PROBE, "lines", "3"}, {.input = "a\nb\r\nlast"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "answer 1> got [a]\nanswer 2> got [b]\nanswer 3> got [last]\n");
}

TEST(TerminalConsole, EndOfInputIsAnError) {
  const auto result = platform::run_process({ZERV_PROBE, "lines", "2"}, {.input = "only\n"});
  EXPECT_EQ(result.exit_code, 1);
  EXPECT_EQ(result.out, "answer 1> got [only]\nanswer 2> end of input: EOF when reading a line\n");
}

TEST(TerminalConsole, PipedHiddenAnswerEndsThePromptLine) {
  const auto result = platform::run_process({ZERV_PROBE, "hidden"}, {.input = " s3cret \n"});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_EQ(result.out, "secret> \ngot [ s3cret ]\n");
}

// Makes `fd` the process's descriptor `target` (0, 1 or 2) for the object's lifetime.
class Redirect {
 public:
  Redirect(int target, int fd) : target_(target), saved_((std::fflush(stdout), ::dup(target))) {
    ::dup2(fd, target);
  }
  ~Redirect() {
    ::dup2(saved_, target_);
    ::close(saved_);
  }
  Redirect(const Redirect&) = delete;
  Redirect& operator=(const Redirect&) = delete;

 private:
  int target_, saved_;
};

// A descriptor that fills standard input: the read end of a pipe (fed by a thread), one end
// of a socket pair, or a regular file, each holding `content` and then its end.
class InputSource {
 public:
  enum class Kind { pipe, socket, file };

  InputSource(Kind kind, std::string content) : content_(std::move(content)) {
    int fds[2];
    if (kind == Kind::file) {
      const auto path = dir_.write("input", content_);
      read_fd_ = ::open(path.c_str(), O_RDONLY);
      return;
    }
    if (kind == Kind::pipe) {
      EXPECT_EQ(::pipe(fds), 0);
    } else {
      EXPECT_EQ(::socketpair(AF_UNIX, SOCK_STREAM, 0, fds), 0);
    }
    read_fd_ = fds[0];
    writer_ = std::thread([this, out = fds[1]] {
      for (std::size_t at = 0; at < content_.size();) {
        const ssize_t n = ::write(out, content_.data() + at, content_.size() - at);
        if (n <= 0) break;
        at += static_cast<std::size_t>(n);
      }
      ::close(out);
    });
  }
  ~InputSource() {
    if (writer_.joinable()) writer_.join();
    ::close(read_fd_);
  }
  int fd() const { return read_fd_; }

 private:
  testing::TempDir dir_;
  std::string content_;
  int read_fd_ = -1;
  std::thread writer_;
};

// Everything left in fd 0, read straight from the descriptor.
std::string rest_of_stdin() {
  std::string rest;
  char buffer[65536];
  ssize_t n;
  while ((n = ::read(0, buffer, sizeof buffer)) > 0) rest.append(buffer, static_cast<size_t>(n));
  return rest;
}

// An answer is read up to its line end and not a byte further, whatever the input is: what
// follows stays for the next reader (a child process, for one).
TEST(TerminalConsole, AnswersNeverTakeBytesPastTheirLineEnd) {
  const std::string long_line(200 * 1024, 'x');
  struct Case {
    std::string content;
    std::vector<std::string> lines;  // read through the console
    std::string rest;                // left for the next reader
  };
  const Case cases[] = {
      {"yes\nrest of it\n", {"yes"}, "rest of it\n"},
      {"a\r\nb\nc", {"a", "b"}, "c"},
      {"\n\nx", {"", ""}, "x"},
      {long_line + "\nafter\n", {long_line}, "after\n"},
      {"last without end", {"last without end"}, ""},
      {"é\xff\n", {"é\xff"}, ""},  // bytes as read: input() refuses what is not UTF-8
  };
  using Kind = InputSource::Kind;
  TerminalConsole terminal;
  for (const Kind kind : {Kind::pipe, Kind::socket, Kind::file}) {
    for (const Case& c : cases) {
      InputSource source(kind, c.content);
      Redirect input(0, source.fd());
      for (const std::string& line : c.lines) {
        EXPECT_EQ(terminal.read_line(), line) << static_cast<int>(kind);
      }
      EXPECT_EQ(rest_of_stdin(), c.rest) << static_cast<int>(kind);
    }
  }
}

TEST(TerminalConsole, EndOfInputOfEveryKindIsAnError) {
  using Kind = InputSource::Kind;
  TerminalConsole terminal;
  for (const Kind kind : {Kind::pipe, Kind::socket, Kind::file}) {
    InputSource source(kind, "");
    Redirect input(0, source.fd());
    EXPECT_THROW(terminal.read_line(), EndOfInput) << static_cast<int>(kind);
  }
}

// A write that does not reach its file throws OutputFailed with the descriptor and the reason.
TEST(TerminalConsole, FailedWritesThrow) {
  const int full = ::open("/dev/full", O_WRONLY);
  ASSERT_GE(full, 0);
  TerminalConsole terminal;
  for (const int target : {1, 2}) {
    Redirect output(target, full);
    try {
      target == 1 ? terminal.write("text\n") : terminal.write_error("text\n");
      ADD_FAILURE() << "no OutputFailed for fd " << target;
    } catch (const OutputFailed& failure) {
      EXPECT_EQ(failure.fd, target);
      EXPECT_EQ(failure.error_number, ENOSPC);
    }
  }
  ::close(full);
}

// Waiting for an answer ends once nobody reads standard output any more: the question could
// not be seen, and the wait would never end.
TEST(TerminalConsole, WaitingForAnAnswerEndsWhenTheOutputReaderHasGone) {
  ::signal(SIGPIPE, SIG_IGN);
  int in[2], out[2];
  ASSERT_EQ(::pipe(in), 0);
  ASSERT_EQ(::pipe(out), 0);
  ::close(out[0]);
  TerminalConsole terminal;
  {
    Redirect input(0, in[0]);
    Redirect output(1, out[1]);
    try {
      terminal.read_line();
      ADD_FAILURE() << "the read did not end";
    } catch (const OutputFailed& failure) {
      EXPECT_EQ(failure.fd, 1);
      EXPECT_EQ(failure.error_number, EPIPE);
    }
  }
  for (const int fd : {in[0], in[1], out[1]}) ::close(fd);
}

// A child process on its own pseudo-terminal. As a job, it runs in a process group of its
// own in the terminal's foreground, below a session leader that waits for it the way a
// shell does, so that Ctrl-Z can stop it; the leader then ends as the job did.
class PtyChild {
 public:
  explicit PtyChild(const std::vector<std::string>& argv, bool as_job = false) {
    master_ = ::posix_openpt(O_RDWR | O_NOCTTY);
    EXPECT_GE(master_, 0);
    ::grantpt(master_);
    ::unlockpt(master_);
    slave_name_ = ::ptsname(master_);
    int job_pipe[2] = {-1, -1};
    if (as_job) {
      EXPECT_EQ(::pipe(job_pipe), 0);
    }
    pid_ = ::fork();
    if (pid_ == 0) {
      ::setsid();
      const rlimit no_core{0, 0};  // a SIGQUIT leaves no core file behind
      ::setrlimit(RLIMIT_CORE, &no_core);
      const int slave = ::open(slave_name_.c_str(), O_RDWR);
      ::dup2(slave, 0);
      ::dup2(slave, 1);
      ::dup2(slave, 2);
      std::vector<char*> args;
      for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
      args.push_back(nullptr);
      if (as_job) run_as_job(args, job_pipe[1]);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    if (as_job) {
      ::close(job_pipe[1]);
      EXPECT_EQ(::read(job_pipe[0], &job_, sizeof job_), (ssize_t)sizeof job_);
      ::close(job_pipe[0]);
    }
    slave_ = ::open(slave_name_.c_str(), O_RDWR | O_NOCTTY);
  }
  ~PtyChild() {
    if (job_ > 0) ::kill(job_, SIGKILL);
    if (pid_ > 0) {
      ::kill(pid_, SIGKILL);
      ::waitpid(pid_, nullptr, 0);
    }
    ::close(master_);
    ::close(slave_);
  }

  // Reads terminal output until it contains `text` (or 10 s pass).
  std::string read_until(const std::string& text) {
    for (int i = 0; i < 100 && seen_.find(text) == std::string::npos; ++i) {
      pollfd p{master_, POLLIN, 0};
      if (::poll(&p, 1, 100) > 0) {
        char buf[256];
        const ssize_t n = ::read(master_, buf, sizeof buf);
        if (n > 0) seen_.append(buf, static_cast<std::size_t>(n));
      }
    }
    return seen_;
  }
  void type(const std::string& text) {
    ASSERT_EQ(::write(master_, text.data(), text.size()), (ssize_t)text.size());
  }
  bool echo_on() {
    termios t{};
    ::tcgetattr(slave_, &t);
    return (t.c_lflag & ECHO) != 0;
  }
  void set_echo(bool on) {
    termios t{};
    ::tcgetattr(slave_, &t);
    t.c_lflag = on ? (t.c_lflag | ECHO) : (t.c_lflag & ~static_cast<tcflag_t>(ECHO));
    ::tcsetattr(slave_, TCSANOW, &t);
  }
  // Whether the process to signal is stopped (state "T" in /proc).
  bool stopped() const {
    std::FILE* stat = std::fopen(("/proc/" + std::to_string(pid()) + "/stat").c_str(), "r");
    if (stat == nullptr) return false;
    char line[512] = {};
    const bool read = std::fgets(line, sizeof line, stat) != nullptr;
    std::fclose(stat);
    const char* state = read ? std::strrchr(line, ')') : nullptr;
    return state != nullptr && state[1] == ' ' && state[2] == 'T';
  }
  int wait() {
    const int status = wait_status();
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The raw status that waitpid() gives.
  int wait_status() {
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    return status;
  }
  // The process to signal: the job itself when there is one.
  pid_t pid() const { return job_ > 0 ? job_ : pid_; }

 private:
  [[noreturn]] static void run_as_job(std::vector<char*>& args, int report_fd) {
    const pid_t job = ::fork();
    if (job == 0) {
      ::setpgid(0, 0);
      ::execv(args[0], args.data());
      ::_exit(127);
    }
    ::setpgid(job, job);
    ::signal(SIGTTOU, SIG_IGN);
    ::tcsetpgrp(0, job);
    (void)!::write(report_fd, &job, sizeof job);
    int status = 0;
    while (::waitpid(job, &status, 0) < 0 && errno == EINTR) {
    }
    if (WIFSIGNALED(status)) {
      ::signal(WTERMSIG(status), SIG_DFL);
      ::raise(WTERMSIG(status));
    }
    ::_exit(WIFEXITED(status) ? WEXITSTATUS(status) : 127);
  }

  int master_ = -1, slave_ = -1;
  pid_t pid_ = -1;
  pid_t job_ = -1;
  std::string slave_name_, seen_;
};

TEST(TerminalConsole, HiddenInputTurnsEchoOffAndBack) {
  PtyChild child({ZERV_PROBE, "hidden"});
  ASSERT_TRUE(child.echo_on());
  child.read_until("secret> ");
  // Echo is off once the prompt is out and the read is waiting.
  for (int i = 0; i < 50 && child.echo_on(); ++i) ::usleep(20000);
  EXPECT_FALSE(child.echo_on());
  child.type("s3cret\n");
  const std::string seen = child.read_until("got [s3cret]");
  EXPECT_EQ(child.wait(), 0);
  EXPECT_TRUE(child.echo_on());
  EXPECT_EQ(seen.find("s3cret\r\n"), std::string::npos) << "the answer was echoed: " << seen;
}

TEST(TerminalConsole, CtrlCDuringHiddenReadInterruptsAndRestoresTheTerminal) {
  PtyChild child({ZERV_PROBE, "hidden"});
  child.read_until("secret> ");
  for (int i = 0; i < 50 && child.echo_on(); ++i) ::usleep(20000);
  ASSERT_FALSE(child.echo_on());
  ::kill(child.pid(), SIGINT);
  child.read_until("interrupted");
  EXPECT_EQ(child.wait(), 130);
  EXPECT_TRUE(child.echo_on());
}

// A signal that ends the process at the hidden prompt leaves the terminal as it found it,
// and the process still ends by that signal.
TEST(TerminalConsole, SignalsThatEndTheProcessAtTheHiddenPromptRestoreEcho) {
  for (const int signal_number : {SIGTERM, SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU,
                                  SIGXFSZ, SIGVTALRM, SIGPROF}) {
    PtyChild child({ZERV_PROBE, "hidden"});
    child.read_until("secret> ");
    for (int i = 0; i < 50 && child.echo_on(); ++i) ::usleep(20000);
    ASSERT_FALSE(child.echo_on()) << strsignal(signal_number);
    ::kill(child.pid(), signal_number);
    const int status = child.wait_status();
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == signal_number)
        << strsignal(signal_number) << ": status " << status;
    EXPECT_TRUE(child.echo_on()) << strsignal(signal_number);
  }
}

// Stopped at the hidden prompt (Ctrl-Z, or SIGSTOP from elsewhere), the process leaves the
// terminal to the user; once continued, echo is off again, the prompt shows again and the
// answer typed then is not echoed.
TEST(TerminalConsole, HiddenPromptStaysHiddenAfterAStopAndContinue) {
  for (const int stop_signal : {SIGTSTP, SIGSTOP}) {
    PtyChild child({ZERV_PROBE, "hidden"}, true);
    child.read_until("secret> ");
    for (int i = 0; i < 50 && child.echo_on(); ++i) ::usleep(20000);
    ASSERT_FALSE(child.echo_on()) << strsignal(stop_signal);
    ::kill(child.pid(), stop_signal);
    for (int i = 0; i < 250 && !child.stopped(); ++i) ::usleep(20000);
    ASSERT_TRUE(child.stopped()) << strsignal(stop_signal);
    if (stop_signal == SIGTSTP) {
      EXPECT_TRUE(child.echo_on());
    }
    // What a shell does with the terminal while the job is stopped.
    child.set_echo(true);
    ::kill(child.pid(), SIGCONT);
    const std::string again = child.read_until("secret> secret> ");
    EXPECT_NE(again.find("secret> secret> "), std::string::npos)
        << strsignal(stop_signal) << ": " << again;
    for (int i = 0; i < 50 && child.echo_on(); ++i) ::usleep(20000);
    EXPECT_FALSE(child.echo_on()) << strsignal(stop_signal);
    child.type("typed-after\n");
    const std::string seen = child.read_until("got [typed-after]");
    EXPECT_EQ(child.wait(), 0) << strsignal(stop_signal);
    EXPECT_EQ(seen.find("typed-after\r\n"), std::string::npos)
        << strsignal(stop_signal) << ": the answer was echoed: " << seen;
    EXPECT_NE(seen.find("got [typed-after]"), std::string::npos) << seen;
    EXPECT_TRUE(child.echo_on()) << strsignal(stop_signal);
  }
}

TEST(TerminalConsole, CtrlCDuringPlainReadInterrupts) {
  PtyChild child({ZERV_PROBE, "lines", "1"});
  child.read_until("answer 1> ");
  ::kill(child.pid(), SIGINT);
  EXPECT_NE(child.read_until("interrupted").find("interrupted"), std::string::npos);
  EXPECT_EQ(child.wait(), 130);
}

// Ctrl-D on an empty line echoes nothing: the console ends the prompt's line itself, and the
// host adds no second line end before its message.
TEST(TerminalConsole, CtrlDOnATerminalEndsThePromptLine) {
  {
    PtyChild child({ZERV_PROBE, "lines", "1"});
    child.read_until("answer 1> ");
    child.type("\x04");
    EXPECT_NE(child.read_until("end of input").find("answer 1> \r\nend of input: EOF"),
              std::string::npos);
    EXPECT_EQ(child.wait(), 1);
  }
  testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  testing::ChangeDir here(repo.path());
  testing::ScopedEnv home("HOME", repo.path().string());
  testing::ScopedEnv language("ZERV_LANG", "en");
  PtyChild zerv({testing::zerv_binary(), "git", "reset"});
  zerv.read_until("[y/N]: ");
  zerv.type("\x04");
  EXPECT_NE(zerv.read_until("EOF when").find("[y/N]: \r\nEOF when reading a line"),
            std::string::npos);
  EXPECT_EQ(zerv.wait(), 1);
}

// Ctrl-C at a prompt ends a command with status 130, whether the command reports it itself
// (the history view, the assistant) or leaves it to the top level.
TEST(TerminalConsole, CtrlCAtAPromptEndsTheCommandWithStatus130) {
  testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  testing::ChangeDir here(repo.path());
  testing::ScopedEnv home("HOME", repo.path().string());
  testing::ScopedEnv language("ZERV_LANG", "en");
  struct Case {
    std::vector<std::string> args;
    std::string prompt;
    std::string shown;  // after the interrupt
  };
  const Case cases[] = {
      {{"git", "history"}, "Enter command (n/p/q): ", "\r\nProgram cancelled\r\n"},
      {{"git", "reset"}, "[y/N]: ", "[y/N]: \r\n"},
      {{"brief"}, "Task Prompt ", "\r\nProgram cancelled\r\n"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> argv{testing::zerv_binary()};
    argv.insert(argv.end(), c.args.begin(), c.args.end());
    PtyChild zerv(argv);
    zerv.read_until(c.prompt);
    ::kill(zerv.pid(), SIGINT);
    EXPECT_EQ(zerv.wait(), 130) << c.args[0];
    EXPECT_NE(zerv.read_until(c.shown).find(c.shown), std::string::npos) << c.args[0];
  }
}

// An answer that is not UTF-8 is neither changed nor taken: it is refused with a line that
// says so and the question is asked again, hidden or not.
TEST(Console, AnswersThatAreNotUtf8AreAskedForAgain) {
  const std::string refused = "The answer is not valid UTF-8 text; please type it again\n";
  ScriptedConsole console({"sk-\xff\xfe-abc", "\xffy", "ok", "\xc3", "sk-typed"});
  ConsoleOverride use(console);
  EXPECT_EQ(input("Q? "), "ok");
  EXPECT_EQ(console.output(), "Q? " + refused + "Q? " + refused + "Q? ");
  EXPECT_EQ(console.hidden_input("Key: "), "sk-typed");
  EXPECT_EQ(console.output().substr(console.output().find("Key: ")),
            "Key: \n" + refused + "Key: \n");
}

}  // namespace
}  // namespace zerv::platform
