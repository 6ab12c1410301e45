// Ctrl-C handling: SIGINT sets a flag instead of killing the process, and a blocked
// system call returns EINTR (the handler is installed without SA_RESTART), so the code
// that was waiting throws Interrupted. A second Ctrl-C before the first was noticed
// ends the process the default way, so a busy loop that never checks can still be stopped.
#pragma once

#include <poll.h>
#include <signal.h>
#include <termios.h>

#include <string>

namespace zerv::platform {

// Installs the handler; called once by main(). Safe to call again.
void install_interrupt_handler();

// True when a Ctrl-C arrived and was not yet consumed.
bool interrupt_pending();

// How many Ctrl-Cs arrived since the process began, consumed or not: work that spans many
// steps compares it with its count at the start, which no other code can consume.
unsigned long interrupts_received();

// Throws Interrupted (and consumes the flag) when a Ctrl-C is pending.
void throw_if_interrupted();

// poll() that cannot miss a Ctrl-C: SIGINT stays blocked until ppoll unblocks it
// atomically. Returns false, leaving the Ctrl-C pending, when one arrived before or during
// the wait; true once some descriptor is ready (or poll failed for another reason).
bool poll_unless_interrupted(pollfd* fds, unsigned long count, int timeout_ms = -1);

// Blocks SIGINT in the calling thread, for helper threads, so that the main thread
// receives it.
void block_interrupt_in_this_thread();

// Echo off on a terminal for a hidden answer, for exactly as long as the object lives (line
// ends are still echoed). Meanwhile a signal whose default action ends the process (SIGTERM,
// SIGHUP, SIGQUIT, SIGUSR1, SIGUSR2, SIGALRM, SIGXCPU, SIGXFSZ, SIGVTALRM, SIGPROF and the
// others, and a second Ctrl-C that was not waited for) first puts the terminal settings back,
// then ends the process by that same signal. Ctrl-Z (SIGTSTP) puts them back before the
// process stops; when it continues (after SIGTSTP or SIGSTOP) in the foreground, echo goes
// off again and `prompt` is written to standard output again. Signals the process ignores
// stay ignored (SIGPIPE), and those with a handler of their own keep it. One at a time.
class QuietTerminal {
 public:
  // Does nothing when `fd` is no terminal or its echo cannot be turned off.
  QuietTerminal(int fd, std::string prompt);
  ~QuietTerminal();
  QuietTerminal(const QuietTerminal&) = delete;
  QuietTerminal& operator=(const QuietTerminal&) = delete;

 private:
  void put_back_handlers();

  std::string prompt_;
  termios saved_{};
  bool active_ = false;
  sigset_t handled_{};
  struct sigaction previous_[NSIG] = {};
  bool replaced_[NSIG] = {};
};

}  // namespace zerv::platform
