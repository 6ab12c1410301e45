// Child processes: a program and its argument vector, never a shell line.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace zerv::platform {

// The program could not be found (or could not be started at all).
class ProgramNotFound : public std::runtime_error {
 public:
  explicit ProgramNotFound(const std::string& program);
  const std::string& program() const { return program_; }

 private:
  std::string program_;
};

struct ProcessOptions {
  // Written to the child's standard input, which is then closed. Without it the child
  // reads /dev/null, unless inherit_stdin is set.
  std::optional<std::string> input;
  bool inherit_stdin = false;
  // Let the child write to our standard output / error instead of capturing them.
  bool inherit_stdout = false;
  bool inherit_stderr = false;
  // An open descriptor (a file, /dev/null) given to the child as its standard output /
  // error instead of a captured pipe; nothing is read from it. For programs that leave a
  // background process holding their outputs open (clipboard tools), where reading a pipe
  // to its end would wait for that process too.
  int stdout_fd = -1;
  int stderr_fd = -1;
  // Variables set (or, with an empty optional, removed) in the child's environment.
  std::vector<std::pair<std::string, std::optional<std::string>>> environment;
};

struct ProcessResult {
  // The exit status; minus the signal number when a signal ended the child.
  int exit_code = 0;
  std::string out;  // raw bytes of standard output
  std::string err;  // raw bytes of standard error
};

// Runs `argv[0]` (looked up in PATH) in the current directory and waits for it, draining
// both outputs together so that neither pipe can fill and stall the child.
// Throws ProgramNotFound when the program does not exist, and Interrupted after passing
// a Ctrl-C on to the child and waiting for its end.
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// The full path of `program` in PATH, when it is there and executable.
std::optional<std::string> find_program(const std::string& program);

}  // namespace zerv::platform
