// A configuration-assistant test: a scripted console, a temporary HOME (so the settings
// file lies in it), a temporary working directory (for .env), ZERV_LANG unset and English
// texts.
#pragma once

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "localisation/lingua.h"
#include "platform/console.h"
#include "support/fixtures.h"

namespace zerv::setup_guide {

class GuideTest : public ::testing::Test {
 protected:
  GuideTest() : console_override_(console_) {}
  void SetUp() override { lingua::set_language("en"); }
  void TearDown() override { lingua::set_language("en"); }

  void answer(const std::vector<std::string>& answers) {
    for (const auto& a : answers) console_.add_answer(a);
  }
  const std::string& output() const { return console_.output(); }

  std::filesystem::path settings_path() const { return home_.path() / ".config/zerv/config"; }
  std::string settings_text() const { return home_.read(".config/zerv/config"); }
  static unsigned mode_of(const std::filesystem::path& path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0) return 0;
    return st.st_mode & 07777;
  }

  // Others reach the home: a test runs the dialogue's save as another user there.
  testing::TempDir home_{testing::Reach::others}, work_;
  testing::ScopedEnv home_env_{"HOME", home_.path().string()};
  testing::ScopedEnv lang_{"ZERV_LANG", std::nullopt};
  testing::ScopedEnv url_setting_{"ZERV_RECOMMENDED_CONFIG_URL", std::nullopt};
  testing::ChangeDir cd_{work_.path()};
  platform::ScriptedConsole console_;
  platform::ConsoleOverride console_override_;
};

// Escape sequences spelled out, so the tests do not read them from the code under test.
inline const std::string kGreen = "\x1b[92m", kRed = "\x1b[91m", kYellow = "\x1b[93m",
                         kCyan = "\x1b[96m", kBlue = "\x1b[94m", kMagenta = "\x1b[95m",
                         kBold = "\x1b[1m", kEnd = "\x1b[0m";

inline std::string success_line(const std::string& text) {
  return kGreen + "\u2713 " + text + kEnd + "\n";
}
inline std::string error_line(const std::string& text) {
  return kRed + "\u2717 " + text + kEnd + "\n";
}
inline std::string warning_line(const std::string& text) {
  return kYellow + "\u26a0 " + text + kEnd + "\n";
}
inline std::string info_line(const std::string& text) {
  return kCyan + "\u2139 " + text + kEnd + "\n";
}

}  // namespace zerv::setup_guide
