#include "platform/clipboard.h"

#include <fcntl.h>
#include <stdlib.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>

#include "platform/process.h"
#include "platform/text.h"

namespace zerv::platform {
namespace {

// Closes the descriptor when it goes.
class OwnedFd {
 public:
  explicit OwnedFd(int fd) : fd_(fd) {
    if (fd_ < 0) throw std::runtime_error(std::string("clipboard: ") + std::strerror(errno));
  }
  ~OwnedFd() { ::close(fd_); }
  OwnedFd(const OwnedFd&) = delete;
  OwnedFd& operator=(const OwnedFd&) = delete;
  int get() const { return fd_; }

 private:
  int fd_;
};

// An anonymous temporary file: it has no name left once opened.
int open_scratch_file() {
  std::string pattern = (std::filesystem::temp_directory_path() / "zerv-clip-XXXXXX").string();
  const int fd = ::mkostemp(pattern.data(), O_CLOEXEC);
  if (fd >= 0) ::unlink(pattern.c_str());
  return fd;
}

std::string read_from_start(int fd) {
  std::string content;
  char buffer[4096];
  off_t offset = 0;
  ssize_t n;
  while ((n = ::pread(fd, buffer, sizeof buffer, offset)) > 0) {
    content.append(buffer, static_cast<std::size_t>(n));
    offset += n;
  }
  return content;
}

}  // namespace

ClipboardUnavailable::ClipboardUnavailable()
    : std::runtime_error("no clipboard program found (wl-copy, xclip, xsel, pbcopy, clip.exe)") {}

std::optional<std::vector<std::string>> clipboard_command() {
  const char* wayland = std::getenv("WAYLAND_DISPLAY");
  if (wayland && *wayland && find_program("wl-copy")) return std::vector<std::string>{"wl-copy"};
  const std::vector<std::vector<std::string>> candidates = {
      {"xclip", "-selection", "clipboard"},
      {"xsel", "--clipboard", "--input"},
      {"pbcopy"},
      {"clip.exe"},
  };
  for (const auto& command : candidates) {
    if (find_program(command[0])) return command;
  }
  return std::nullopt;
}

void copy_to_clipboard(std::string_view text) {
  const auto command = clipboard_command();
  if (!command) throw ClipboardUnavailable();
  // The selection owner that xclip and wl-copy leave behind keeps the outputs it inherits
  // open: hand it /dev/null and a file, and wait for the direct child only.
  const OwnedFd null_out(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  const OwnedFd messages(open_scratch_file());
  const ProcessResult result = run_process(
      *command,
      {.input = std::string(text), .stdout_fd = null_out.get(), .stderr_fd = messages.get()});
  if (result.exit_code == 0) return;
  std::string message = strip(read_text_lossy(read_from_start(messages.get())));
  if (message.empty()) {
    throw std::runtime_error((*command)[0] + " ended with exit status " +
                             std::to_string(result.exit_code));
  }
  // The tool's own "Error:" would read twice after the caller's: the tool is named instead.
  constexpr std::string_view kErrorLabel = "error:";
  if (to_lower(std::string_view(message).substr(0, kErrorLabel.size())) == kErrorLabel) {
    message = strip(std::string_view(message).substr(kErrorLabel.size()));
  }
  throw std::runtime_error((*command)[0] + ": " + message);
}

}  // namespace zerv::platform
