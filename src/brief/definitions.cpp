// The names a source file defines, found by two patterns per group of suffixes.
#include <algorithm>
#include <array>
#include <cctype>
#include <chrono>
#include <functional>
#include <iterator>
#include <optional>
#include <unordered_set>
#include <utility>

#include "brief/brief_forge.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace zerv::brief_forge {
namespace {

constexpr std::string_view kPythonSuffixes[] = {".py"};
constexpr std::string_view kScriptSuffixes[] = {".js", ".ts", ".jsx", ".tsx"};
constexpr std::string_view kJavaSuffixes[] = {".java"};
constexpr std::string_view kCSharpSuffixes[] = {".cs"};
constexpr std::string_view kPhpSuffixes[] = {".php"};
constexpr std::string_view kGoSuffixes[] = {".go"};
constexpr std::string_view kRustSuffixes[] = {".rs"};
constexpr std::string_view kCSuffixes[] = {".c", ".cpp", ".cc", ".cxx", ".h", ".hpp"};

const DefinitionGroup kGroups[] = {
    {kPythonSuffixes, R"(^\s*class\s+(\w+))", R"(^\s*def\s+(\w+))", true},
    {kScriptSuffixes, R"((?:class|interface)\s+(\w+))",
     R"((?:function\s+(\w+)|(?:const|let|var)\s+(\w+)\s*=\s*(?:async\s+)?(?:function|\([^)]*\)\s*=>)))",
     false},
    {kJavaSuffixes, R"((?:class|interface|enum)\s+(\w+))",
     R"((?:public|private|protected|static|\s)+[\w<>\[\]]+\s+(\w+)\s*\([^)]*\)\s*\{)", false},
    {kCSharpSuffixes, R"((?:class|interface|struct|enum)\s+(\w+))",
     R"((?:public|private|protected|internal|static|\s)+[\w<>\[\]]+\s+(\w+)\s*\([^)]*\))", false},
    {kPhpSuffixes, R"((?:class|interface|trait)\s+(\w+))", R"(function\s+(\w+)\s*\()", false},
    {kGoSuffixes, R"(type\s+(\w+)\s+(?:struct|interface))", R"(func\s+(?:\([^)]*\)\s+)?(\w+)\s*\()",
     false},
    {kRustSuffixes, R"((?:struct|trait|enum)\s+(\w+))", R"(fn\s+(\w+)\s*[<(])", false},
    {kCSuffixes, R"((?:class|struct)\s+(\w+))", R"([\w:<>*&\s]+\s+(\w+)\s*\([^)]*\)\s*(?:\{|;))",
     false, true},
};

// The function patterns in the form they are matched in, one per group of kGroups. Each
// finds exactly what its pattern finds. "(?C1)" after the "(" and "(?C2)" after the ")" of
// "\([^)]*\)" let CloseParenMemo cut short the tries that would scan to the same far ")"
// again and fail there again. The C/C++ one is tried only at chosen starts ("\G"), see
// c_function_matches.
const std::string_view kFunctionPatternsAsMatched[] = {
    kGroups[0].function_pattern,
    R"((?:function\s+(\w+)|(?:const|let|var)\s+(\w+)\s*=\s*(?:async\s+)?(?:function|\((?C1)[^)]*\)(?C2)\s*=>)))",
    R"((?:public|private|protected|static|\s)+[\w<>\[\]]+\s+(\w+)\s*\((?C1)[^)]*\)(?C2)\s*\{)",
    R"((?:public|private|protected|internal|static|\s)+[\w<>\[\]]+\s+(\w+)\s*\((?C1)[^)]*\)(?C2))",
    kGroups[4].function_pattern,
    R"(func\s+(?:\((?C1)[^)]*\)(?C2)\s+)?(\w+)\s*\()",
    kGroups[6].function_pattern,
    R"(\G[\w:<>*&\s]+\s+(\w+)\s*\((?C1)[^)]*\)(?C2)\s*(?:\{|;))",
};
static_assert(std::size(kFunctionPatternsAsMatched) == std::size(kGroups));
constexpr std::size_t kCGroup = 7;

// A character of the C/C++ pattern's leading class "[\w:<>*&\s]", for ASCII bytes; every
// other byte may be one.
bool may_lead_c_function(char c) {
  const auto u = static_cast<unsigned char>(c);
  if (u >= 0x80) return true;
  return std::isalnum(u) || u == '_' || u == ':' || u == '<' || u == '>' || u == '*' || u == '&' ||
         (u >= '\t' && u <= '\r') || (u >= 0x1c && u <= 0x20);
}

// The C/C++ function matches of `text`, as a find-all of the plain pattern gives them. Up to
// its "(", a match holds only characters of the leading class, so it starts inside a run
// of them that ends at "("; and a match that starts inside a run would also match from the
// run's start (one more repetition), while the previous match ends with "{" or ";", outside
// any run. So the leftmost match starts at the start of such a run, or there is none in
// it: the anchored pattern is tried once per run that ends at "(", and every other run is
// skipped without running the engine over it.
platform::RegexScan c_function_matches(
    const platform::Regex& anchored, std::string_view text, const platform::RegexHooks& hooks,
    const std::function<void(const platform::RegexMatch&)>& visit) {
  static const platform::Regex& outside_class = platform::Regex::cached(R"([^\w:<>*&\s])");
  std::size_t i = 0;
  while (i < text.size()) {
    if (!may_lead_c_function(text[i])) {
      ++i;
      continue;
    }
    std::size_t start = i;
    bool ascii = true;
    for (; i < text.size() && may_lead_c_function(text[i]); ++i) {
      ascii = ascii && static_cast<unsigned char>(text[i]) < 0x80;
    }
    if (i == text.size() || text[i] != '(') continue;
    if (!ascii) {
      // Other characters may end runs of the class inside it: the last run is the one.
      outside_class.for_each_match(
          text.substr(0, i), [&](const platform::RegexMatch& match) { start = match.end(); }, start,
          platform::SubjectCheck::kTrusted);
      if (start == i) continue;
    }
    std::size_t end = start;
    const platform::RegexScan scan = anchored.for_each_match(
        text,
        [&](const platform::RegexMatch& match) {
          end = match.end();
          visit(match);
        },
        hooks, start, platform::SubjectCheck::kTrusted);
    if (scan == platform::RegexScan::kStopped) return scan;
    if (end > start) i = end;
  }
  return platform::RegexScan::kComplete;
}

constexpr unsigned kAfterOpen = 1;
constexpr unsigned kAfterClose = 2;

// A pattern's find-all on one text ends after this long, keeping what it found, like the
// match limit: a safety net for inputs on which some pattern still backtracks for long.
constexpr std::chrono::seconds kTimeBudgetPerFile{2};

// Keeps a find-all of a pattern with the callouts above linear. "[^)]*\)" can only end at
// the first ")" after its "(", and what the pattern does after that ")" does not depend on
// how it got there. So once the rest of the pattern has failed after some ")", any later
// try that reaches the same ")" fails as well: it is failed at its "(" instead of scanning
// to the ")" once more. A try whose "(" has no ")" after it fails there too.
class CloseParenMemo {
 public:
  explicit CloseParenMemo(std::string_view text) : text_(text) {}

  int operator()(const platform::RegexCallout& callout) {
    // The rest of the pattern after the last ")" reached has no callout: being back at a
    // callout means that it failed.
    if (after_close_) dead_ends_.insert(*std::exchange(after_close_, std::nullopt));
    if (callout.number == kAfterClose) {
      after_close_ = callout.position;
      return 0;
    }
    const std::optional<std::size_t> close = next_close(callout.position);
    return !close || dead_ends_.contains(*close + 1) ? 1 : 0;
  }

  // A match was found: the last ")" reached may belong to it.
  void matched() { after_close_.reset(); }

 private:
  std::optional<std::size_t> next_close(std::size_t from) {
    if (closes_.empty() && !scanned_) {
      for (std::size_t at = text_.find(')'); at != std::string_view::npos;
           at = text_.find(')', at + 1)) {
        closes_.push_back(at);
      }
      scanned_ = true;
    }
    const auto found = std::lower_bound(closes_.begin(), closes_.end(), from);
    if (found == closes_.end()) return std::nullopt;
    return *found;
  }

  std::string_view text_;
  std::vector<std::size_t> closes_;
  bool scanned_ = false;
  std::unordered_set<std::size_t> dead_ends_;
  std::optional<std::size_t> after_close_;
};

struct CompiledGroup {
  const DefinitionGroup* group;
  const platform::Regex* types;
  const platform::Regex* functions;
};

// Every group's patterns, compiled once for the life of the process.
const std::vector<CompiledGroup>& compiled_groups() {
  static const std::vector<CompiledGroup> groups = [] {
    std::vector<CompiledGroup> out;
    for (std::size_t i = 0; i < std::size(kGroups); ++i) {
      const DefinitionGroup& group = kGroups[i];
      const unsigned flags = group.multiline ? platform::kRegexMultiline : platform::kRegexNone;
      out.push_back({&group, &platform::Regex::cached(group.type_pattern, flags),
                     &platform::Regex::cached(kFunctionPatternsAsMatched[i], flags)});
    }
    return out;
  }();
  return groups;
}

const CompiledGroup* group_of(std::string_view suffix) {
  for (const CompiledGroup& compiled : compiled_groups()) {
    const auto& suffixes = compiled.group->suffixes;
    if (std::find(suffixes.begin(), suffixes.end(), suffix) != suffixes.end()) return &compiled;
  }
  return nullptr;
}

bool is_keyword(std::string_view name) {
  return std::find(std::begin(definition_keywords), std::end(definition_keywords), name) !=
         std::end(definition_keywords);
}

}  // namespace

const std::span<const DefinitionGroup> DEFINITION_PATTERNS = kGroups;

std::vector<std::string> definitions_in_text(std::string_view text, std::string_view suffix) {
  const CompiledGroup* compiled = group_of(suffix);
  if (compiled == nullptr) return {};
  std::vector<std::string_view> found;
  // A match error (the match limit) or the time budget ends one pattern on this text; what
  // it found stands.
  platform::RegexHooks hooks;
  hooks.deadline = std::chrono::steady_clock::now() + kTimeBudgetPerFile;
  compiled->types->for_each_match(
      text, [&](const platform::RegexMatch& match) { found.push_back(match.group(1)); }, hooks, 0,
      platform::SubjectCheck::kTrusted);
  const bool drop_keywords = compiled->group->drop_keywords;
  CloseParenMemo memo(text);
  hooks.on_callout = std::ref(memo);
  const auto add_function = [&](const platform::RegexMatch& match) {
    memo.matched();
    std::string_view name = match.group(1);
    if (name.empty() && match.size() > 2) name = match.group(2);
    if (drop_keywords && is_keyword(name)) return;
    found.push_back(name);
  };
  if (compiled->group == &kGroups[kCGroup]) {
    c_function_matches(*compiled->functions, text, hooks, add_function);
  } else {
    compiled->functions->for_each_match(text, add_function, hooks, 0,
                                        platform::SubjectCheck::kTrusted);
  }

  std::vector<std::string> names;
  std::unordered_set<std::string_view> seen;
  for (std::string_view name : found) {
    if (names.size() == MAX_DEFINITIONS_PER_FILE) break;
    if (!name.empty() && seen.insert(name).second) names.emplace_back(name);
  }
  return names;
}

std::vector<std::string> BriefForge::_extract_definitions_from_file(const fs::path& file_path) {
  const std::string suffix =
      platform::to_lower(platform::name_suffix(platform::file_name_of(file_path)));
  if (group_of(suffix) == nullptr) return {};
  std::string text;
  try {
    text = platform::read_text_lossy_moved(platform::read_file(file_path));
  } catch (const platform::FileError&) {
    // Missing, unreadable, a directory or a FIFO: nothing is defined.
    return {};
  }
  return definitions_in_text(text, suffix);
}

}  // namespace zerv::brief_forge
