#include "platform/console.h"

#include <errno.h>
#include <fcntl.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <unistd.h>

#include <cstdio>
#include <cstring>

#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/text.h"

namespace zerv::platform {
namespace {

Console* g_override = nullptr;

// Writes all of `text`; a failed write throws OutputFailed, since what follows it (a question,
// the work a screen warned about) must not go on unseen.
void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t n = ::write(fd, text.data(), text.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN) {  // an inherited non-blocking descriptor: wait until it takes more
        pollfd out{fd, POLLOUT, 0};
        ::poll(&out, 1, -1);
        continue;
      }
      throw OutputFailed{fd, errno};
    }
    text.remove_prefix(static_cast<std::size_t>(n));
  }
}

void flush_stdio() {
  // C stdio may hold text written by code outside the console; keep the order.
  if (std::fflush(stdout) == EOF) throw OutputFailed{1, errno};
}

constexpr std::size_t kChunk = 64 * 1024;

// How much one read of fd 0 may take without passing the line end, which a later read or a
// child process must still find.
enum class InputKind {
  terminal_lines,  // a terminal in line mode: one read returns at most one line
  regular_file,    // read ahead, then seek back to just after the line end
  pipe,            // look ahead with tee(2), then take exactly the line
  other,           // one byte per read
};

InputKind input_kind() {
  struct stat st {};
  if (::fstat(0, &st) == 0) {
    if (S_ISREG(st.st_mode)) return InputKind::regular_file;
    if (S_ISFIFO(st.st_mode)) return InputKind::pipe;
  }
  termios settings{};
  if (::tcgetattr(0, &settings) == 0 && (settings.c_lflag & ICANON)) {
    return InputKind::terminal_lines;
  }
  return InputKind::other;
}

// Standard output is a pipe or socket, whose reader can go away while we wait for input.
bool output_can_lose_its_reader() {
  struct stat st {};
  return ::fstat(1, &st) == 0 && (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode));
}

// Waits until fd 0 has data or its end. Throws Interrupted on Ctrl-C, and OutputFailed when
// the reader of standard output has gone meanwhile: nobody would see the next prompt, and
// waiting on would never end (`zerv git history | head -c1`).
void wait_for_input() {
  pollfd fds[2] = {{0, POLLIN, 0}, {1, 0, 0}};
  const unsigned long count = output_can_lose_its_reader() ? 2 : 1;
  while (!poll_unless_interrupted(fds, count)) throw_if_interrupted();
  if (count == 2 && (fds[1].revents & (POLLERR | POLLHUP))) throw OutputFailed{1, EPIPE};
}

// One read of fd 0 into `buffer`: the count, or 0 at the end of input. Errors other than
// EINTR count as the end of input, as a closed input does.
std::size_t read_some(char* buffer, std::size_t size) {
  while (true) {
    const ssize_t n = ::read(0, buffer, size);
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR && errno != EAGAIN) return 0;
    throw_if_interrupted();
  }
}

// Reads exactly `size` bytes that are known to be waiting in fd 0.
void read_waiting(char* buffer, std::size_t size) {
  while (size > 0) {
    const std::size_t n = read_some(buffer, size);
    if (n == 0) throw EndOfInput();
    buffer += n;
    size -= n;
  }
}

// A pipe of our own that tee(2) copies the waiting input into, so it can be looked at without
// being taken from fd 0. Invalid when none can be made.
const int* look_ahead_pipe() {
  static int fds[2] = {-1, -1};
  static const bool made = ::pipe2(fds, O_CLOEXEC) == 0;
  return made ? fds : nullptr;
}

// The reads of one line. Each appends to `line` and returns true once the line end has been
// taken (it is not appended), false at the end of input.
bool read_terminal_line(std::string& line) {
  char buffer[4096];
  while (true) {
    wait_for_input();
    const std::size_t n = read_some(buffer, sizeof buffer);
    if (n == 0) return false;
    // A read returns at most one line; Ctrl-D ends a read in the middle of one.
    const bool ends = buffer[n - 1] == '\n';
    line.append(buffer, ends ? n - 1 : n);
    if (ends) return true;
  }
}

bool read_file_line(std::string& line) {
  std::string buffer(kChunk, '\0');
  while (true) {
    throw_if_interrupted();
    const std::size_t n = read_some(buffer.data(), buffer.size());
    if (n == 0) return false;
    const auto* end = static_cast<const char*>(std::memchr(buffer.data(), '\n', n));
    if (end == nullptr) {
      line.append(buffer.data(), n);
      continue;
    }
    const std::size_t taken = static_cast<std::size_t>(end - buffer.data());
    line.append(buffer.data(), taken);
    ::lseek(0, -static_cast<off_t>(n - taken - 1), SEEK_CUR);
    return true;
  }
}

bool read_byte_line(std::string& line) {
  std::size_t waiting = 0;
  while (true) {
    if (waiting == 0) {
      wait_for_input();
      int count = 0;
      waiting =
          ::ioctl(0, FIONREAD, &count) == 0 && count > 0 ? static_cast<std::size_t>(count) : 1;
    }
    char c;
    if (read_some(&c, 1) == 0) return false;
    --waiting;
    if (c == '\n') return true;
    line.push_back(c);
  }
}

// Looks at what waits in the pipe, then takes it up to and including the line end. Falls back
// to byte reads where tee(2) cannot be used.
bool read_pipe_line(std::string& line) {
  const int* ahead = look_ahead_pipe();
  if (ahead == nullptr) return read_byte_line(line);
  std::string seen(kChunk, '\0');
  while (true) {
    wait_for_input();
    const ssize_t copied = ::tee(0, ahead[1], kChunk, SPLICE_F_NONBLOCK);
    if (copied < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return read_byte_line(line);
    }
    if (copied == 0) return false;  // the writers are gone and nothing is left
    const std::size_t size = static_cast<std::size_t>(copied);
    for (std::size_t got = 0; got < size;) {
      const ssize_t n = ::read(ahead[0], seen.data() + got, size - got);
      if (n > 0) {
        got += static_cast<std::size_t>(n);
      } else if (n == 0 || errno != EINTR) {
        throw EndOfInput();
      }
    }
    const auto* end = static_cast<const char*>(std::memchr(seen.data(), '\n', size));
    const std::size_t take =
        end == nullptr ? size : static_cast<std::size_t>(end - seen.data()) + 1;
    const std::size_t at = line.size();
    line.resize(at + take);
    read_waiting(line.data() + at, take);
    if (end != nullptr) {
      line.pop_back();
      return true;
    }
  }
}

// Reads fd 0 up to and including the next LF, never beyond it. Returns the line without it.
std::string read_fd_line() {
  std::string line;
  bool ended = false;
  switch (input_kind()) {
    case InputKind::terminal_lines:
      ended = read_terminal_line(line);
      break;
    case InputKind::regular_file:
      ended = read_file_line(line);
      break;
    case InputKind::pipe:
      ended = read_pipe_line(line);
      break;
    case InputKind::other:
      ended = read_byte_line(line);
      break;
  }
  if (!ended && line.empty()) {
    // Ctrl-D on an empty terminal line echoes nothing, unlike Enter: end the prompt's line
    // here so that what follows does not land on it.
    if (isatty(0)) write_all(1, "\n");
    throw EndOfInput();
  }
  if (!line.empty() && line.back() == '\r') line.pop_back();
  return line;
}

}  // namespace

void Console::print(std::string_view text) {
  std::string line(text);
  line.push_back('\n');
  write(line);
}

// Answers end up in JSON bodies, files and comparisons with words: one that is not UTF-8
// is asked again rather than changed (dropping its bad bytes would make "\xffy" a yes).
std::string Console::answer(std::string_view prompt, const std::function<std::string()>& read) {
  while (true) {
    write(prompt);
    std::string line = read();
    if (is_valid_utf8(line)) return line;
    print("The answer is not valid UTF-8 text; please type it again");
  }
}

std::string Console::input(std::string_view prompt) {
  return answer(prompt, [this] { return read_line(); });
}

std::string Console::hidden_input(std::string_view prompt) {
  return answer(prompt, [this] { return read_hidden_line(); });
}

Console& console() {
  static TerminalConsole terminal;
  return g_override ? *g_override : terminal;
}

void TerminalConsole::write(std::string_view text) {
  flush_stdio();
  write_all(1, text);
}

void TerminalConsole::write_error(std::string_view text) {
  flush_stdio();
  write_all(2, text);
}

void TerminalConsole::flush() { flush_stdio(); }

bool TerminalConsole::error_is_terminal() const { return ::isatty(2) == 1; }

std::string TerminalConsole::read_line() {
  flush();
  return read_fd_line();
}

std::string TerminalConsole::read_hidden_line() { return read_hidden_line_after(""); }

std::string TerminalConsole::hidden_input(std::string_view prompt) {
  return answer(prompt, [this, prompt] { return read_hidden_line_after(std::string(prompt)); });
}

std::string TerminalConsole::read_hidden_line_after(std::string prompt) {
  flush();
  std::string line;
  {
    QuietTerminal quiet(0, std::move(prompt));
    line = read_fd_line();
  }
  // A terminal echoes the line end itself (ECHONL); piped input shows nothing, so the
  // line end is written here and the next output starts on a line of its own.
  if (!isatty(0)) write("\n");
  return line;
}

ScriptedConsole::ScriptedConsole(std::vector<std::string> answers) : answers_(std::move(answers)) {}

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
