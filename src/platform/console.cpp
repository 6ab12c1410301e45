#include "platform/console.h"

#include <errno.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <optional>

#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/text.h"

namespace zerv::platform {
namespace {

Console* g_override = nullptr;

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a closed terminal or pipe: output is lost, as it would be anyway
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

// Reads fd 0 up to and including the next LF. Returns the line without it.
std::string read_fd_line() {
  std::string line;
  bool got_any = false;
  while (true) {
    pollfd fd0{0, POLLIN, 0};
    if (!poll_unless_interrupted(&fd0, 1)) {
      throw_if_interrupted();
      continue;  // EINTR from another signal
    }
    char c;
    const ssize_t n = ::read(0, &c, 1);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      throw EndOfInput();
    }
    if (n == 0) {
      if (!got_any) {
        // Ctrl-D on an empty terminal line echoes nothing, unlike Enter: end the prompt's
        // line here so that what follows does not land on it.
        if (isatty(0)) write_all(1, "\n");
        throw EndOfInput();
      }
      break;
    }
    got_any = true;
    if (c == '\n') break;
    line.push_back(c);
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  // Answers end up in JSON bodies and files: keep them valid UTF-8.
  return decode_utf8_lossy(line);
}

// Turns terminal echo off for its lifetime when fd 0 is a terminal. Echo comes back on
// every way out: the end of the read, an exception, and a signal that ends the process.
class EchoOff {
 public:
  EchoOff() {
    if (isatty(0) && tcgetattr(0, &saved_) == 0) {
      termios quiet = saved_;
      quiet.c_lflag &= ~static_cast<tcflag_t>(ECHO);
      quiet.c_lflag |= ECHONL;
      restore_on_signal_.emplace(0, saved_);
      active_ = tcsetattr(0, TCSAFLUSH, &quiet) == 0;
      if (!active_) restore_on_signal_.reset();
    }
  }
  ~EchoOff() {
    if (active_) tcsetattr(0, TCSAFLUSH, &saved_);
  }
  EchoOff(const EchoOff&) = delete;
  EchoOff& operator=(const EchoOff&) = delete;
  bool active() const { return active_; }

 private:
  termios saved_{};
  bool active_ = false;
  // Ends after the destructor's restore, so no signal finds echo off unguarded.
  std::optional<TerminalRestoreOnSignal> restore_on_signal_;
};

}  // namespace

void Console::print(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  write(line);
}

std::string Console::input(std::string_view prompt) {
  write(prompt);
  return read_line();
}

std::string Console::hidden_input(std::string_view prompt) {
  write(prompt);
  return read_hidden_line();
}

Console& console() {
  static TerminalConsole terminal;
  return g_override ? *g_override : terminal;
}

void TerminalConsole::write(std::string_view text) {
  // C stdio may hold text written by code outside the console; keep the order.
  std::fflush(stdout);
  write_all(1, text);
}

void TerminalConsole::write_error(std::string_view text) {
  std::fflush(stdout);
  write_all(2, text);
}

void TerminalConsole::flush() { std::fflush(stdout); }

std::string TerminalConsole::read_line() {
  flush();
  return read_fd_line();
}

std::string TerminalConsole::read_hidden_line() {
  flush();
  std::string line;
  {
    EchoOff echo_off;
    line = read_fd_line();
  }
  // A terminal echoes the line end itself (ECHONL); piped input shows nothing, so the
  // line end is written here and the next output starts on a line of its own.
  if (!isatty(0)) write("\n");
  return line;
}

ScriptedConsole::ScriptedConsole(std::vector<std::string> answers)
    : answers_(std::move(answers)) {}

void ScriptedConsole::write(std::string_view text) { output_.append(text); }

void ScriptedConsole::write_error(std::string_view text) { error_.append(text); }

std::string ScriptedConsole::read_line() {
  if (next_ >= answers_.size()) throw EndOfInput();
  std::string answer = answers_[next_++];
  if (answer == kInterrupt) throw Interrupted{};
  return answer;
}

std::string ScriptedConsole::read_hidden_line() {
  std::string answer = read_line();
  output_.push_back('\n');
  return answer;
}

ConsoleOverride::ConsoleOverride(Console& replacement) : previous_(g_override) {
  g_override = &replacement;
}

ConsoleOverride::~ConsoleOverride() { g_override = previous_; }

}  // namespace zerv::platform
