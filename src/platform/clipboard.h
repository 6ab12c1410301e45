// Copying text to the system clipboard through the first clipboard program found:
// wl-copy (under Wayland), xclip, xsel, pbcopy, clip.exe.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zerv::platform {

// No clipboard program is installed.
class ClipboardUnavailable : public std::runtime_error {
 public:
  ClipboardUnavailable();
};

// The command line of the clipboard program that would be used, or nothing.
std::optional<std::vector<std::string>> clipboard_command();

// Puts `text` on the clipboard, byte for byte. Throws ClipboardUnavailable when there is no
// clipboard program, and std::runtime_error naming the program, with its message (without
// a leading "Error:"), when it fails.
void copy_to_clipboard(std::string_view text);

}  // namespace zerv::platform
