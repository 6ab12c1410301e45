#include "platform/clipboard.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/stat.h>

#include "support/fixtures.h"

namespace zerv::platform {
namespace {

// A directory of fake clipboard programs that is the whole PATH while the object lives.
class FakeTools {
 public:
  FakeTools() : path_("PATH", bin_.path().string()), wayland_("WAYLAND_DISPLAY", std::nullopt) {}

  // A tool that saves its standard input and its arguments next to itself.
  void add_saving(const std::string& name) {
    add(name, "cat > \"$(dirname \"$0\")/" + name +
                  ".in\"\nprintf '%s\\n' \"$@\" > \"$(dirname \"$0\")/" + name + ".args\"\n");
  }
  void add(const std::string& name, const std::string& body) {
    const auto file = bin_.write(name, "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body);
    ::chmod(file.c_str(), 0755);
  }
  std::string read(const std::string& name) const { return bin_.read(name); }
  bool has(const std::string& name) const { return std::filesystem::exists(bin_.path() / name); }

 private:
  testing::TempDir bin_;
  testing::ScopedEnv path_;
  testing::ScopedEnv wayland_;
};

TEST(Clipboard, TextGoesByteForByteToTheFirstToolFound) {
  FakeTools tools;
  tools.add_saving("xclip");
  tools.add_saving("xsel");
  const std::string text = "line one\r\nzwei \xe2\x80\x94 drei\n\x01\xff";
  copy_to_clipboard(text);
  EXPECT_EQ(tools.read("xclip.in"), text);
  EXPECT_EQ(tools.read("xclip.args"), "-selection\nclipboard\n");
  EXPECT_FALSE(tools.has("xsel.in"));
}

TEST(Clipboard, ToolOrder) {
  struct Case {
    std::vector<std::string> installed;
    bool wayland;
    std::vector<std::string> command;
  };
  const Case cases[] = {
      {{"wl-copy", "xclip"}, false, {"xclip", "-selection", "clipboard"}},
      {{"wl-copy", "xclip"}, true, {"wl-copy"}},
      {{"xsel", "pbcopy"}, false, {"xsel", "--clipboard", "--input"}},
      {{"pbcopy", "clip.exe"}, false, {"pbcopy"}},
      {{"clip.exe"}, false, {"clip.exe"}},
  };
  for (const auto& c : cases) {
    FakeTools tools;
    for (const auto& name : c.installed) tools.add_saving(name);
    std::optional<testing::ScopedEnv> wayland;
    if (c.wayland) wayland.emplace("WAYLAND_DISPLAY", "wayland-0");
    EXPECT_EQ(clipboard_command(), c.command) << c.installed[0];
  }
}

TEST(Clipboard, NoToolIsToldApartFromAFailingOne) {
  FakeTools tools;
  EXPECT_EQ(clipboard_command(), std::nullopt);
  EXPECT_THROW(copy_to_clipboard("x"), ClipboardUnavailable);

  tools.add("xclip",
            "cat >/dev/null\necho 'Error: Can'\"'\"'t open display: (null)' >&2\nexit 1\n");
  try {
    copy_to_clipboard("x");
    FAIL() << "expected an error";
  } catch (const ClipboardUnavailable&) {
    FAIL() << "a failing tool is not a missing one";
  } catch (const std::runtime_error& error) {
    // The tool is named; its own "Error:" would read twice after the caller's.
    EXPECT_STREQ(error.what(), "xclip: Can't open display: (null)");
  }

  FakeTools quiet;
  quiet.add("pbcopy", "exit 3\n");
  try {
    copy_to_clipboard("x");
    FAIL() << "expected an error";
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "pbcopy ended with exit status 3");
  }
}

TEST(Clipboard, ABackgroundOwnerOfTheSelectionIsNotWaitedFor) {
  FakeTools tools;
  // Like xclip: read the text, leave a long-lived child holding the inherited outputs.
  tools.add("xclip",
            "cat > \"$(dirname \"$0\")/xclip.in\"\n"
            "sleep 600 &\n"
            "echo $! > \"$(dirname \"$0\")/owner.pid\"\n");
  copy_to_clipboard("held");  // would block for ten minutes if the outputs were drained
  EXPECT_EQ(tools.read("xclip.in"), "held");
  ::kill(std::stoi(tools.read("owner.pid")), SIGTERM);
}

}  // namespace
}  // namespace zerv::platform
