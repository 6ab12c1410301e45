// Control-flow signals shared by every module.
//
// Interrupted and ExitRequest deliberately do not derive from std::exception, so the
// ordinary `catch (const std::exception&)` guards of the dialogues let them pass through
// to main(), which turns them into the process's exit status.
#pragma once

#include <new>
#include <stdexcept>
#include <string>

namespace zerv {

// Ctrl-C arrived while the program was waiting (a read, a child process, a request).
struct Interrupted {};

// Ends the process with the given status once the stack has unwound.
struct ExitRequest {
  int status;
};

// A write to standard output (fd 1) or standard error (fd 2) failed: a full disk, a reader
// that has gone, an I/O error. What was written was not seen, so nothing may go on as if it
// had been (a warning screen, a question): not an ordinary error, main() ends with status 1.
struct OutputFailed {
  int fd;
  int error_number;
};

// How an interactive action ended. Declining or cancelling counts as done; `failed` means it
// printed why the work failed; `interrupted` means it caught Ctrl-C and said so itself.
enum class Outcome { done, failed, interrupted };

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

// The text that tells the user why `error` happened: its own text, and for memory that
// ran out (whose own text is a type name) "not enough memory".
inline std::string reason_of(const std::exception& error) {
  if (dynamic_cast<const std::bad_alloc*>(&error) != nullptr) return "not enough memory";
  return error.what();
}

}  // namespace zerv
