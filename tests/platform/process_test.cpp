#include "platform/process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include "platform/errors.h"
#include "platform/interrupt.h"
#include "support/fixtures.h"

namespace zerv::platform {
namespace {

TEST(Process, CapturesBothOutputsAndTheStatus) {
  const auto r = run_process({"sh", "-c", "printf out; printf err >&2; exit 3"});
  EXPECT_EQ(r.exit_code, 3);
  EXPECT_EQ(r.out, "out");
  EXPECT_EQ(r.err, "err");
}

TEST(Process, ArgumentsAreNeverParsedByAShell) {
  const auto r = run_process({"printf", "%s|", "a b", "$(echo no)", ";", "*"});
  EXPECT_EQ(r.out, "a b|$(echo no)|;|*|");
}

TEST(Process, LargeOutputsOnBothStreamsDoNotDeadlock) {
  // 4 MiB on each stream, written alternately, with 4 MiB of input as well.
  const std::string input(4 << 20, 'i');
  const auto r = run_process(
      {"sh", "-c",
       "head -c 4194304 >/dev/null; for i in 1 2 3 4; do head -c 1048576 /dev/zero; "
       "head -c 1048576 /dev/zero >&2; done"},
      {.input = input});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out.size(), 4u << 20);
  EXPECT_EQ(r.err.size(), 4u << 20);
}

TEST(Process, InputIsWrittenAndClosed) {
  EXPECT_EQ(run_process({"cat"}, {.input = "line\n"}).out, "line\n");
  // Without input the child reads an empty standard input, never ours.
  EXPECT_EQ(run_process({"cat"}).out, "");
}

TEST(Process, MissingProgramIsToldApart) {
  try {
    run_process({"zerv-no-such-program-xyz", "arg"});
    FAIL() << "expected ProgramNotFound";
  } catch (const ProgramNotFound& e) {
    EXPECT_EQ(e.program(), "zerv-no-such-program-xyz");
  }
  EXPECT_FALSE(find_program("zerv-no-such-program-xyz"));
  EXPECT_TRUE(find_program("sh"));
  // A program that exists but fails is a failure, not "not found".
  EXPECT_EQ(run_process({"sh", "-c", "exit 1"}).exit_code, 1);
}

TEST(Process, AnOversizedArgumentIsNotAMissingProgram) {
  // Linux caps a single argument at 128 KiB.
  const std::string huge(256 * 1024, 'm');
  try {
    run_process({"true", huge});
    FAIL() << "expected an error";
  } catch (const ProgramNotFound&) {
    FAIL() << "reported as a missing program";
  } catch (const std::runtime_error& e) {
    EXPECT_NE(std::string(e.what()).find("cannot run true: "), std::string::npos) << e.what();
  }
}

TEST(Process, AnArgumentWithANulByteIsRefused) {
  EXPECT_THROW(run_process({"printf", std::string("a\0b", 3)}), std::invalid_argument);
}

TEST(Process, AChildWhoseStatusIsLostIsNotASuccess) {
  // With SIGCHLD ignored the kernel reaps children itself and waitpid finds none.
  struct sigaction ignore {}, previous {};
  ignore.sa_handler = SIG_IGN;
  ::sigaction(SIGCHLD, &ignore, &previous);
  EXPECT_THROW(run_process({"sh", "-c", "exit 3"}), std::runtime_error);
  ::sigaction(SIGCHLD, &previous, nullptr);
}

TEST(Process, EnvironmentChanges) {
  testing::ScopedEnv base("ZERV_PROCESS_TEST", "outer");
  const auto r = run_process({"sh", "-c", "printf '%s/%s' \"${ZERV_PROCESS_TEST-unset}\" \"$ZERV_NEW\""},
                             {.environment = {{"ZERV_PROCESS_TEST", std::nullopt}, {"ZERV_NEW", "v"}}});
  EXPECT_EQ(r.out, "unset/v");
}

TEST(Process, OutputsCanGoToAGivenDescriptorUnread) {
  testing::TempDir dir;
  const auto file = dir.write("out.txt", "");
  const int fd = ::open(file.c_str(), O_WRONLY | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  const auto r =
      run_process({"sh", "-c", "echo to-file; echo to-pipe >&2; exit 4"}, {.stdout_fd = fd});
  ::close(fd);
  EXPECT_EQ(r.exit_code, 4);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "to-pipe\n");
  EXPECT_EQ(dir.read("out.txt"), "to-file\n");
}

TEST(Process, CtrlCReachesTheChildAndTheCallerIsInterrupted) {
  int out[2];
  ASSERT_EQ(::pipe(out), 0);
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::dup2(out[1], 1);
    ::execl(ZERV_PROBE, ZERV_PROBE, "child", static_cast<char*>(nullptr));
    ::_exit(127);
  }
  ::close(out[1]);
  std::string seen;
  char c;
  while (seen.find("ready\n") == std::string::npos && ::read(out[0], &c, 1) == 1) seen.push_back(c);
  ::kill(pid, SIGINT);  // the probe's "sleep 30" must end now, not in 30 s
  while (::read(out[0], &c, 1) == 1) seen.push_back(c);
  ::close(out[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 130);
  EXPECT_EQ(seen, "ready\ninterrupted\n");
}

TEST(Process, APendingCtrlCStopsAChildWhoseOutputsAreNotRead) {
  install_interrupt_handler();
  ::raise(SIGINT);
  ProcessOptions options;
  options.inherit_stdout = true;
  options.inherit_stderr = true;
  EXPECT_THROW(run_process({"sleep", "30"}, options), Interrupted);
  EXPECT_FALSE(interrupt_pending());
}

}  // namespace
}  // namespace zerv::platform
