// The console every dialogue talks through: prompts and messages out, answer lines in.
//
// The process's console reads file descriptor 0 itself and never takes bytes past an
// answer's line end, so nothing is buffered away from a later read or a child process; it
// flushes standard output before every read. A write that fails throws OutputFailed. Tests
// swap in a ScriptedConsole with ConsoleOverride.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zerv::platform {

class Console {
 public:
  virtual ~Console() = default;

  // Writes text to standard output as it stands.
  virtual void write(std::string_view text) = 0;
  // Writes text to standard error. For the terminal, both throw OutputFailed when the text
  // cannot be written.
  virtual void write_error(std::string_view text) = 0;
  virtual void flush() = 0;
  // True when standard error is a terminal, where a line may be rewritten in place.
  virtual bool error_is_terminal() const { return false; }

  // Reads one line without its line end. Throws EndOfInput at end of input when nothing
  // was read, and Interrupted when Ctrl-C arrives while waiting.
  virtual std::string read_line() = 0;
  // The same with echo turned off when input is a terminal; the terminal settings come
  // back on every path (see QuietTerminal), and a line end is written after the answer.
  virtual std::string read_hidden_line() = 0;

  // A message: the text and a line end.
  void print(std::string_view text = {});
  // A prompt is written without a line end, then the answer is read. An answer that is not
  // valid UTF-8 is refused with a message line, and the prompt is shown again.
  std::string input(std::string_view prompt);
  // The same with the answer read hidden.
  virtual std::string hidden_input(std::string_view prompt);

 protected:
  // Writes the prompt and reads with `read` until the answer is valid UTF-8.
  std::string answer(std::string_view prompt, const std::function<std::string()>& read);
};

// The console in use: the process's terminal unless a test overrides it.
Console& console();

// Shorthands for console().print / console().input.
inline void print(std::string_view text = {}) { console().print(text); }
inline std::string input(std::string_view prompt) { return console().input(prompt); }

// Console over file descriptors 0, 1 and 2.
class TerminalConsole final : public Console {
 public:
  void write(std::string_view text) override;
  void write_error(std::string_view text) override;
  void flush() override;
  bool error_is_terminal() const override;
  std::string read_line() override;
  std::string read_hidden_line() override;
  // The prompt is written again when the process continues after a stop (Ctrl-Z and fg).
  std::string hidden_input(std::string_view prompt) override;

 private:
  std::string read_hidden_line_after(std::string prompt);
};

// Scripted answers in, everything written captured.
class ScriptedConsole final : public Console {
 public:
  // An answer equal to kInterrupt makes that read throw Interrupted.
  static constexpr std::string_view kInterrupt = "\x03<interrupt>";

  explicit ScriptedConsole(std::vector<std::string> answers = {});

  void write(std::string_view text) override;
  void write_error(std::string_view text) override;
  void flush() override {}
  bool error_is_terminal() const override { return error_terminal_; }
  std::string read_line() override;
  std::string read_hidden_line() override;

  // Makes standard error count as a terminal (it does not by default).
  void set_error_terminal(bool terminal) { error_terminal_ = terminal; }
  // Everything written to standard output so far.
  const std::string& output() const { return output_; }
  const std::string& error_output() const { return error_; }
  // How many answers were read.
  std::size_t reads() const { return next_; }
  void add_answer(std::string answer) { answers_.push_back(std::move(answer)); }

 private:
  std::vector<std::string> answers_;
  std::size_t next_ = 0;
  std::string output_;
  std::string error_;
  bool error_terminal_ = false;
};

// Makes `replacement` the console for the guard's lifetime.
class ConsoleOverride {
 public:
  explicit ConsoleOverride(Console& replacement);
  ~ConsoleOverride();
  ConsoleOverride(const ConsoleOverride&) = delete;
  ConsoleOverride& operator=(const ConsoleOverride&) = delete;

 private:
  Console* previous_;
};

}  // namespace zerv::platform
