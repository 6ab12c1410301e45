// Control-flow signals shared by every module.
//
// Interrupted and ExitRequest deliberately do not derive from std::exception, so the
// ordinary `catch (const std::exception&)` guards of the dialogues let them pass through
// to main(), which turns them into the process's exit status.
#pragma once

#include <stdexcept>
#include <string>

namespace zerv {

// Ctrl-C arrived while the program was waiting (a read, a child process, a request).
struct Interrupted {};

// Ends the process with the given status once the stack has unwound.
struct ExitRequest {
  int status;
};

// End of standard input at a prompt; an ordinary error.
class EndOfInput : public std::runtime_error {
 public:
  EndOfInput() : std::runtime_error("EOF when reading a line") {}
};

// A value that cannot be used: a missing setting, vectors of different lengths. An
// ordinary error; its text is the user-facing message.
class ValueError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

}  // namespace zerv
