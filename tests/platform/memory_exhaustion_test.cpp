#include "platform/memory_exhaustion.h"

#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <new>
#include <stdexcept>
#include <string>
#include <thread>

namespace zerv::platform {
namespace {

void throw_one(bool memory) {
  if (memory) throw std::bad_alloc();
  throw std::runtime_error("not about memory");
}
// Called through a pointer, so the compiler cannot see that the noexcept caller throws.
void (*volatile thrower)(bool) = throw_one;

void throw_where_nothing_may_be_thrown(bool memory) noexcept { thrower(memory); }

struct Ending {
  int status = -1;  // the exit status, or -1
  int signal = 0;   // the signal that ended it, or 0
  std::string err;
};

// Runs `body` in a child with the handler installed; what ended it and its standard error.
template <typename Body>
Ending run_child(Body body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return {};
  const pid_t child = ::fork();
  if (child == 0) {
    ::dup2(pipe_fds[1], 2);
    ::close(pipe_fds[0]);
    end_orderly_when_memory_runs_out();
    body();
    ::_exit(0);
  }
  ::close(pipe_fds[1]);
  Ending ending;
  char buffer[512];
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    ending.err.append(buffer, n);
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  if (WIFEXITED(status)) ending.status = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
  return ending;
}

// Memory that runs out where nothing can catch it (a destructor that allocates, a thread's
// own function) ends the process with one line and status 1; any other exception that
// reaches std::terminate still aborts it.
TEST(MemoryExhaustion, AnUncaughtBadAllocEndsWithOneLineAndStatusOne) {
  const Ending in_noexcept = run_child([] { throw_where_nothing_may_be_thrown(true); });
  EXPECT_EQ(in_noexcept.status, 1);
  EXPECT_EQ(in_noexcept.err, "zerv: not enough memory\n");

  const Ending on_thread = run_child([] { std::thread([] { thrower(true); }).join(); });
  EXPECT_EQ(on_thread.status, 1);
  EXPECT_EQ(on_thread.err, "zerv: not enough memory\n");

  const Ending other = run_child([] { throw_where_nothing_may_be_thrown(false); });
  EXPECT_EQ(other.signal, SIGABRT);
  EXPECT_NE(other.err.find("not about memory"), std::string::npos) << other.err;
}

}  // namespace
}  // namespace zerv::platform
