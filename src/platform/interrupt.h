// Ctrl-C handling: SIGINT sets a flag instead of killing the process, and a blocked
// system call returns EINTR (the handler is installed without SA_RESTART), so the code
// that was waiting throws Interrupted. A second Ctrl-C before the first was noticed
// ends the process the default way, so a busy loop that never checks can still be stopped.
#pragma once

#include <poll.h>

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

}  // namespace zerv::platform
