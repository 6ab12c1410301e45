// What the git action tests share: a temporary repository as the current directory, the
// user's git settings kept out, English texts and a scripted console.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/text.h"
#include "support/fixtures.h"

namespace zerv::vcs_tasks {

class GitSettingsIsolated {
  testing::ScopedEnv global_{"GIT_CONFIG_GLOBAL", "/dev/null"};
  testing::ScopedEnv system_{"GIT_CONFIG_NOSYSTEM", "1"};
  testing::ScopedEnv term_{"TERM", "dumb"};
  testing::ScopedEnv wayland_{"WAYLAND_DISPLAY", std::nullopt};
};

class RepoTest : public ::testing::Test {
 protected:
  RepoTest() { lingua::set_language("en"); }

  // Scripted answers for the next dialogue; everything printed lands in console.output().
  void answers(std::vector<std::string> lines) {
    for (auto& line : lines) console.add_answer(std::move(line));
  }
  const std::string& out() const { return console.output(); }

  // git's output as the queries return it (line ends translated).
  std::string git_text(const std::vector<std::string>& args) const {
    return platform::translate_line_ends(repo.git(args));
  }

  GitSettingsIsolated isolated;
  testing::GitRepo repo;
  testing::ChangeDir here{repo.path()};
  platform::ScriptedConsole console;
  platform::ConsoleOverride console_override{console};
};

// A PATH under which no git can be found, for the time the object lives.
class NoGitOnPath {
  testing::TempDir empty_;
  testing::ScopedEnv path_{"PATH", empty_.path().string()};
};

// Counts the non-overlapping occurrences of `needle`.
inline std::size_t count_of(const std::string& haystack, const std::string& needle) {
  std::size_t n = 0;
  for (auto pos = haystack.find(needle); pos != std::string::npos;
       pos = haystack.find(needle, pos + needle.size())) {
    ++n;
  }
  return n;
}

}  // namespace zerv::vcs_tasks
