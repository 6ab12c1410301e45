/*
 * Helpers for the injection tests. inject_one writes one file, runs a fresh RemarkPlanter on a
 * single one-entry record, and returns the file's bytes and the run's errors.
 * check_injection_cases drives a table of such cases through it. A case either expects exact new
 * bytes with no errors, or its old bytes kept with exactly one refusal whose reason matches. All
 * cases share one temporary directory, and each rewrites its file before injecting.
 */
#include "comments/injection_checks.h"

#include <gtest/gtest.h>

#include <map>

#include "platform/text.h"

namespace zerv::remark_planter {

std::pair<std::string, std::vector<std::string>> inject_one(const testing::TempDir& dir,
                                                            const std::string& file,
                                                            const std::string& before,
                                                            const std::string& line,
                                                            const std::string& content) {
  dir.write(file, before);
  // Same shape as a comments.json record: the file name and an array holding one entry with its
  // line and content.
  const Json record = {{"file", file},
                       {"comments", Json::array({{{"line", line}, {"content", content}}})}};
  const InjectionStats stats = RemarkPlanter().inject_comments({record}, dir.path());
  return {dir.read(file), stats.errors};
}

const std::string& extension_of(std::string_view language) {
  static const std::map<std::string_view, std::string> extensions = {
      {"python", ".py"},   {"javascript", ".js"}, {"typescript", ".ts"}, {"java", ".java"},
      {"c", ".c"},         {"cpp", ".cpp"},       {"csharp", ".cs"},     {"php", ".php"},
      {"go", ".go"},       {"rust", ".rs"},       {"swift", ".swift"},   {"kotlin", ".kotlin"},
      {"scala", ".scala"}, {"ruby", ".rb"},       {"shell", ".sh"},      {"sql", ".sql"},
      {"dart", ".dart"},   {"lua", ".lua"},       {"haskell", ".hs"},    {"elixir", ".ex"},
      {"erlang", ".erl"},  {"lisp", ".lsp"},      {"scheme", ".scm"},    {"racket", ".rkt"},
      {"julia", ".jl"},    {"matlab", ".m"},      {"nim", ".nim"},       {"zig", ".zig"},
      {"odin", ".odin"},   {"vlang", ".v"},       {"elm", ".elm"},       {"purescript", ".purs"},
      {"idris", ".idr"},   {"agda", ".agda"},     {"prolog", ".pt"},     {"ocaml", ".ml"},
      {"fsharp", ".fs"},
  };
  // at throws for a language missing from the map, which fails the calling test.
  return extensions.at(language);
}

std::string random_text(std::mt19937& random, const std::vector<std::string>& pieces,
                        unsigned most) {
  std::string out;
  // The count is drawn from 0 to most inclusive; for example, most = 3 gives 0 to 3 pieces. pieces
  // must not be empty, because it is the divisor below.
  const unsigned count = random() % (most + 1);
  for (unsigned i = 0; i < count; ++i) out += pieces[random() % pieces.size()];
  return out;
}

namespace {

// True when `reason` holds one of `words`, separated by "|", in any letter case.
bool names_one_of(const std::string& reason, const std::string& words) {
  const std::string text = platform::to_lower(reason);
  // Walks the words between bars. The bound is <= so the last word, after the final bar or the
  // whole string when there is no bar, is also tried. For example, "break|newline" tries "break",
  // then "newline".
  for (std::size_t start = 0; start <= words.size();) {
    const std::size_t bar = std::min(words.find('|', start), words.size());
    if (text.find(platform::to_lower(words.substr(start, bar - start))) != std::string::npos) {
      return true;
    }
    start = bar + 1;
  }
  return false;
}

}  // namespace

void check_injection_cases(std::span<const InjectionCase> cases) {
  testing::TempDir dir;
  for (const InjectionCase& c : cases) {
    SCOPED_TRACE(c.name);
    const auto [after, errors] = inject_one(dir, c.file, c.before, c.line, c.entry);
    // A non-empty after means the case expects success.
    if (!c.after.empty()) {
      EXPECT_EQ(after, c.after);
      EXPECT_EQ(errors, std::vector<std::string>{});
      continue;
    }
    EXPECT_EQ(after, c.before);
    EXPECT_EQ(errors.size(), 1u);
    // Skips the reason check when the count is wrong, so errors[0] is never read from an empty
    // list.
    if (errors.size() != 1) continue;
    const std::string head = "Refused comment at line " + c.line + " in " + c.file + ": ";
    EXPECT_TRUE(errors[0].starts_with(head)) << errors[0];
    // The min keeps substr in range when the error is shorter than the expected head; substr
    // throws past the end.
    EXPECT_TRUE(names_one_of(errors[0].substr(std::min(head.size(), errors[0].size())), c.reason))
        << "the reason names none of \"" << c.reason << "\": " << errors[0];
  }
}

}  // namespace zerv::remark_planter
