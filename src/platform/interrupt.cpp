#include "platform/interrupt.h"

#include <errno.h>
#include <poll.h>
#include <signal.h>
#include <time.h>
#include <unistd.h>

#include <atomic>
#include <cstddef>
#include <utility>

#include "platform/errors.h"

namespace zerv::platform {
namespace {

volatile sig_atomic_t g_pending = 0;
std::atomic<unsigned long> g_received{0};
static_assert(std::atomic<unsigned long>::is_always_lock_free, "counted in a signal handler");

// The terminal of a hidden answer: the settings to put back before the process ends or
// stops, the quiet ones to use again when it continues, and the prompt to show again.
volatile sig_atomic_t g_restore_active = 0;
int g_restore_fd = -1;
termios g_restore_settings{};
termios g_quiet_settings{};
const char* g_prompt = nullptr;
std::size_t g_prompt_size = 0;
// Set while SIGTSTP's handler has the process stopped: it takes up the work itself.
volatile sig_atomic_t g_stopping = 0;

void restore_terminal_now() {
  if (g_restore_active) tcsetattr(g_restore_fd, TCSANOW, &g_restore_settings);
}

// Echo off again and the prompt shown again, once the process runs in the foreground: in
// the background it cannot read, and the SIGCONT that brings it to the front comes later.
void quiet_terminal_again() {
  if (!g_restore_active || tcgetpgrp(g_restore_fd) != getpgrp()) return;
  tcsetattr(g_restore_fd, TCSANOW, &g_quiet_settings);
  for (std::size_t written = 0; written < g_prompt_size;) {
    const ssize_t n = write(1, g_prompt + written, g_prompt_size - written);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    written += static_cast<std::size_t>(n);
  }
}

// Runs with the default action already back (SA_RESETHAND) and the signal not blocked
// (SA_NODEFER), so raising it again ends the process at once, as it would have without us.
void restore_terminal_and_end(int signal_number) {
  restore_terminal_now();
  raise(signal_number);
}

// Ctrl-Z: the terminal as the user had it while stopped, then the stop of the default action
// (which the system skips for a process group that nobody could continue).
void restore_terminal_and_stop(int) {
  const int saved_errno = errno;
  g_stopping = 1;
  restore_terminal_now();
  struct sigaction stop {};
  stop.sa_handler = SIG_DFL;
  sigemptyset(&stop.sa_mask);
  struct sigaction ours {};
  sigaction(SIGTSTP, &stop, &ours);
  raise(SIGTSTP);
  sigaction(SIGTSTP, &ours, nullptr);
  g_stopping = 0;
  quiet_terminal_again();
  errno = saved_errno;
}

void quiet_terminal_on_continue(int) {
  if (g_stopping) return;
  const int saved_errno = errno;
  quiet_terminal_again();
  errno = saved_errno;
}

// Whether the default action of `signal_number` ends the process.
bool ends_the_process(int signal_number) {
  switch (signal_number) {
    // Ignored by default.
    case SIGCHLD:
    case SIGCONT:
    case SIGURG:
    case SIGWINCH:
    // Stop by default.
    case SIGSTOP:
    case SIGTSTP:
    case SIGTTIN:
    case SIGTTOU:
    // Cannot be caught, or has a handler of its own (Ctrl-C).
    case SIGKILL:
    case SIGINT:
      return false;
    default:
      return true;
  }
}

void on_sigint(int) {
  if (g_pending) {
    // Nobody consumed the first Ctrl-C: let the second one end the process.
    restore_terminal_now();
    signal(SIGINT, SIG_DFL);
    raise(SIGINT);
    return;
  }
  g_received.fetch_add(1, std::memory_order_relaxed);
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

unsigned long interrupts_received() { return g_received.load(std::memory_order_relaxed); }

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

QuietTerminal::QuietTerminal(int fd, std::string prompt) : prompt_(std::move(prompt)) {
  if (!isatty(fd) || tcgetattr(fd, &saved_) != 0) return;
  termios quiet = saved_;
  quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
  quiet.c_lflag |= ECHONL;

  // No signal may find the handlers half installed or the settings half changed.
  sigemptyset(&handled_);
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (ends_the_process(signal_number) || signal_number == SIGTSTP || signal_number == SIGCONT) {
      sigaddset(&handled_, signal_number);
    }
  }
  sigset_t previous_mask;
  pthread_sigmask(SIG_BLOCK, &handled_, &previous_mask);

  g_restore_fd = fd;
  g_restore_settings = saved_;
  g_quiet_settings = quiet;
  g_prompt = prompt_.data();
  g_prompt_size = prompt_.size();
  std::atomic_signal_fence(std::memory_order_seq_cst);
  g_restore_active = 1;
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (!sigismember(&handled_, signal_number)) continue;
    if (sigaction(signal_number, nullptr, &previous_[signal_number]) != 0) continue;
    const struct sigaction& before = previous_[signal_number];
    if (before.sa_handler != SIG_DFL || (before.sa_flags & SA_SIGINFO)) continue;
    struct sigaction action {};
    sigemptyset(&action.sa_mask);
    if (signal_number == SIGTSTP) {
      action.sa_handler = restore_terminal_and_stop;
      action.sa_flags = SA_NODEFER;  // so that its own raise stops the process at once
    } else if (signal_number == SIGCONT) {
      action.sa_handler = quiet_terminal_on_continue;
    } else {
      action.sa_handler = restore_terminal_and_end;
      action.sa_flags = SA_RESETHAND | SA_NODEFER;
    }
    replaced_[signal_number] = sigaction(signal_number, &action, nullptr) == 0;
  }
  active_ = tcsetattr(fd, TCSAFLUSH, &quiet) == 0;
  if (!active_) put_back_handlers();
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
}

QuietTerminal::~QuietTerminal() {
  if (!active_) return;
  // Signals wait until the settings are back: one that ends the process then finds the
  // terminal as the user had it.
  sigset_t previous_mask;
  pthread_sigmask(SIG_BLOCK, &handled_, &previous_mask);
  put_back_handlers();
  tcsetattr(g_restore_fd, TCSAFLUSH, &saved_);
  pthread_sigmask(SIG_SETMASK, &previous_mask, nullptr);
}

void QuietTerminal::put_back_handlers() {
  for (int signal_number = 1; signal_number < NSIG; ++signal_number) {
    if (replaced_[signal_number]) sigaction(signal_number, &previous_[signal_number], nullptr);
    replaced_[signal_number] = false;
  }
  g_restore_active = 0;
}

}  // namespace zerv::platform
