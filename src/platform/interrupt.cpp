#include "platform/interrupt.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>

#include <atomic>
#include <iterator>

#include "platform/errors.h"

namespace zerv::platform {
namespace {

volatile sig_atomic_t g_pending = 0;

// The terminal settings to put back before a signal ends the process.
volatile sig_atomic_t g_restore_active = 0;
int g_restore_fd = -1;
termios g_restore_settings{};

void restore_terminal_now() {
  if (g_restore_active) tcsetattr(g_restore_fd, TCSANOW, &g_restore_settings);
}

// Runs with the default action already back (SA_RESETHAND) and the signal not blocked
// (SA_NODEFER), so raising it again ends the process at once, as it would have without us.
void restore_terminal_and_end(int signal_number) {
  restore_terminal_now();
  raise(signal_number);
}

void on_sigint(int) {
  if (g_pending) {
    // Nobody consumed the first Ctrl-C: let the second one end the process.
    restore_terminal_now();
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

TerminalRestoreOnSignal::TerminalRestoreOnSignal(int fd, const termios& saved) {
  g_restore_fd = fd;
  g_restore_settings = saved;
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_restore_active = 1;
  struct sigaction action {};
  action.sa_handler = restore_terminal_and_end;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESETHAND | SA_NODEFER;
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (sigaction(kSignals[i], nullptr, &previous_[i]) != 0) continue;
    if (previous_[i].sa_handler != SIG_DFL || (previous_[i].sa_flags & SA_SIGINFO)) continue;
    replaced_[i] = sigaction(kSignals[i], &action, nullptr) == 0;
  }
}

TerminalRestoreOnSignal::~TerminalRestoreOnSignal() {
  for (std::size_t i = 0; i < std::size(kSignals); ++i) {
    if (replaced_[i]) sigaction(kSignals[i], &previous_[i], nullptr);
  }
  g_restore_active = 0;
}

}  // namespace zerv::platform
