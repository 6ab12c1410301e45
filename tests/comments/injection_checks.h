// Helpers of the tests that inject edited comments and judge what the rewrite did to the code.
#pragma once

#include <algorithm>
#include <random>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comments/remark_planter.h"
#include "support/fixtures.h"

namespace zerv::remark_planter {

// Injects one entry into `file` holding `before`; returns the file's bytes after and the
// errors of the run.
std::pair<std::string, std::vector<std::string>> inject_one(const testing::TempDir& dir,
                                                            const std::string& file,
                                                            const std::string& before,
                                                            const std::string& line,
                                                            const std::string& content);

// One entry injected into one file, and what the file holds after: `after`, or, where that is
// empty, its old bytes and one refusal of the line whose reason holds one of the words of
// `reason`, separated by "|" (in any letter case).
struct InjectionCase {
  const char* name;
  std::string file;
  std::string before;
  std::string line;
  std::string entry;
  std::string after;
  std::string reason = {};
};

// Injects each case into a file of its own and checks the outcome.
void check_injection_cases(std::span<const InjectionCase> cases);

// A file name extension of `language` (a row of comment_prefixes).
const std::string& extension_of(std::string_view language);

// Up to `most` pieces drawn at random, joined.
std::string random_text(std::mt19937& random, const std::vector<std::string>& pieces,
                        unsigned most);

// Files named f<N><extension> holding `texts` in one fresh directory, each line
// given one entry whose content comes from `content()`, all injected in one run. Calls
// `check(before, after)` for each file that changed and returns the number of entries that
// went in.
template <typename Content, typename Check>
std::size_t inject_randomly(const std::string& extension, const std::vector<std::string>& texts,
                            Content content, Check check) {
  testing::TempDir dir;
  std::vector<Json> records;
  for (std::size_t f = 0; f < texts.size(); ++f) {
    const std::string name = "f" + std::to_string(f) + extension;
    dir.write(name, texts[f]);
    Json entries = Json::array();
    const auto lines = std::count(texts[f].begin(), texts[f].end(), '\n');
    for (long line = 1; line <= lines; ++line) {
      entries.push_back({{"line", std::to_string(line)}, {"content", content()}});
    }
    records.push_back({{"file", name}, {"comments", entries}});
  }
  const InjectionStats stats = RemarkPlanter().inject_comments(records, dir.path());
  for (std::size_t f = 0; f < texts.size(); ++f) {
    const std::string after = dir.read("f" + std::to_string(f) + extension);
    if (after != texts[f]) check(texts[f], after);
  }
  return stats.comments_injected;
}

}  // namespace zerv::remark_planter
