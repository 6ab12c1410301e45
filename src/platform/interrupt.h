// Ctrl-C handling: SIGINT sets a flag instead of killing the process, and a blocked
// system call returns EINTR (the handler is installed without SA_RESTART), so the code
// that was waiting throws Interrupted. A second Ctrl-C before the first was noticed
// ends the process the default way, so a busy loop that never checks can still be stopped.
#pragma once

#include <poll.h>
#include <signal.h>
#include <termios.h>

namespace zerv::platform {

// Installs the handler; called once by main(). Safe to call again.
void install_interrupt_handler();

// True when a Ctrl-C arrived and was not yet consumed.
bool interrupt_pending();

// Throws Interrupted (and consumes the flag) when a Ctrl-C is pending.
void throw_if_interrupted();

// poll() that cannot miss a Ctrl-C: SIGINT stays blocked until ppoll unblocks it
// atomically. Returns false, leaving the Ctrl-C pending, when one arrived before or during
// the wait; true once some descriptor is ready (or poll failed for another reason).
bool poll_unless_interrupted(pollfd* fds, unsigned long count, int timeout_ms = -1);

// Blocks SIGINT in the calling thread, for helper threads, so that the main thread
// receives it.
void block_interrupt_in_this_thread();

// While it lives, a signal that ends the process (SIGTERM, SIGHUP, SIGQUIT, and a second
// Ctrl-C that was not waited for) first puts the terminal settings `saved` back on `fd`,
// then ends the process by that same signal. Signals the process ignores stay ignored, and
// those with a handler of their own keep it. For a terminal whose echo is off; one at a time.
class TerminalRestoreOnSignal {
 public:
  TerminalRestoreOnSignal(int fd, const termios& saved);
  ~TerminalRestoreOnSignal();
  TerminalRestoreOnSignal(const TerminalRestoreOnSignal&) = delete;
  TerminalRestoreOnSignal& operator=(const TerminalRestoreOnSignal&) = delete;

 private:
  static constexpr int kSignals[] = {SIGTERM, SIGHUP, SIGQUIT};
  struct sigaction previous_[3] = {};
  bool replaced_[3] = {};
};

}  // namespace zerv::platform
