#include "platform/interrupt.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>


#include "platform/errors.h"

namespace zerv::platform {
namespace {

volatile sig_atomic_t g_pending = 0;

void on_sigint(int) {
  if (g_pending) {
    // Nobody consumed the first Ctrl-C: let the second one end the process.
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
    return;
  }
  g_pending = 1;
}

}  // namespace

void install_interrupt_handler() {
  struct sigaction action {};
  action.sa_handler = on_sigint;
  sigemptyset(&action.sa_mask);
  action.sa_flags = 0;  // no SA_RESTART: blocked reads return EINTR
  sigaction(SIGINT, &action, nullptr);
}

bool interrupt_pending() { return g_pending != 0; }

void throw_if_interrupted() {
  if (g_pending) {
    g_pending = 0;
    throw Interrupted{};
  }
}

bool poll_unless_interrupted(pollfd* fds, unsigned long count, int timeout_ms) {
  sigset_t block, previous;
  sigemptyset(&block);
  sigaddset(&block, SIGINT);
  pthread_sigmask(SIG_BLOCK, &block, &previous);
  int rc = 0;
  if (!g_pending) {
    timespec timeout{timeout_ms / 1000, (timeout_ms % 1000) * 1000000L};
    sigset_t during = previous;
    sigdelset(&during, SIGINT);
    rc = ppoll(fds, count, timeout_ms < 0 ? nullptr : &timeout, &during);
  }
  const int saved_errno = errno;
  pthread_sigmask(SIG_SETMASK, &previous, nullptr);
  errno = saved_errno;
  return !(g_pending || (rc < 0 && errno == EINTR));
}

void block_interrupt_in_this_thread() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGINT);
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

}  // namespace zerv::platform
