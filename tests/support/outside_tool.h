// Outside tools that some tests run (language tools that judge a rewrite, git, clipboard
// programs). A tool counts as usable only when it runs: a version manager's shim without a
// chosen version, or a broken install, is found on PATH and still cannot be used.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace zerv::testing {

// Runs `probe` once (a version query or a one-line program; probe[0] is looked up in PATH)
// and tells why the tool cannot be used: "NAME: not found on PATH", or "NAME: exit status N:
// FIRST LINE OF WHAT IT SAID". Nothing when it ran and ended with status 0. The answer is
// kept for the life of the process, one per probe.
std::optional<std::string> tool_unusable(const std::vector<std::string>& probe);

}  // namespace zerv::testing

// Skips the current test, naming the tool and what it said, unless `probe` runs.
#define ZERV_SKIP_UNLESS_TOOL(...)                                                      \
  do {                                                                                  \
    if (const auto zerv_tool_problem = ::zerv::testing::tool_unusable({__VA_ARGS__})) { \
      GTEST_SKIP() << "outside tool unusable, skipped: " << *zerv_tool_problem;         \
    }                                                                                   \
  } while (false)
