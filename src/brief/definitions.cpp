// The names a source file defines, found by two patterns per group of suffixes.
#include <algorithm>
#include <array>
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

// The function patterns with callouts, one per group of kGroups (the pattern itself where
// it scans no parameter list). "(?C1)" after the "(" and "(?C2)" after the ")" of
// "\([^)]*\)" let CloseParenMemo cut short the tries that would scan to the same far ")"
// again and fail there again; they find exactly what the pattern finds. The C/C++ one is
// tried only at chosen starts ("\G") and needs no callout, see c_function_matches.
const std::string_view kGuardedFunctionPatterns[] = {
    kGroups[0].function_pattern,
    R"((?:function\s+(\w+)|(?:const|let|var)\s+(\w+)\s*=\s*(?:async\s+)?(?:function|\((?C1)[^)]*\)(?C2)\s*=>)))",
    R"((?:public|private|protected|static|\s)+[\w<>\[\]]+\s+(\w+)\s*\((?C1)[^)]*\)(?C2)\s*\{)",
    R"((?:public|private|protected|internal|static|\s)+[\w<>\[\]]+\s+(\w+)\s*\((?C1)[^)]*\)(?C2))",
    kGroups[4].function_pattern,
    R"(func\s+(?:\((?C1)[^)]*\)(?C2)\s+)?(\w+)\s*\()",
    kGroups[6].function_pattern,
    R"(\G[\w:<>*&\s]+\s+(\w+)\s*\([^)]*\)\s*(?:\{|;))",
};
static_assert(std::size(kGuardedFunctionPatterns) == std::size(kGroups));
constexpr std::size_t kCGroup = 7;

// A "(" this far or farther from the next ")" (or with none after it) makes the plain
// patterns rescan long stretches; below it the callouts would cost more than they save.
constexpr std::size_t kFarParenthesis = 1024;

bool has_far_parenthesis(std::string_view text) {
  std::size_t next_close = std::string_view::npos;
  for (std::size_t i = text.size(); i-- > 0;) {
    if (text[i] == ')') {
      next_close = i;
    } else if (text[i] == '(' &&
               (next_close == std::string_view::npos || next_close - i >= kFarParenthesis)) {
      return true;
    }
  }
  return false;
}

// ASCII byte classes of the C/C++ pattern, as a table: the scan looks at every byte.
enum ByteClass : unsigned char { kSpace = 1, kWord = 2, kLeads = 4 };

constexpr std::array<unsigned char, 256> kByteClasses = [] {
  std::array<unsigned char, 256> table{};
  for (unsigned c = 0; c < 256; ++c) {
    const bool space = (c >= '\t' && c <= '\r') || (c >= 0x1c && c <= 0x20);
    const bool word =
        (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    // Every byte beyond ASCII may belong to a character of the leading class.
    const bool leads =
        c >= 0x80 || space || word || c == ':' || c == '<' || c == '>' || c == '*' || c == '&';
    table[c] = (space ? kSpace : 0) | (word ? kWord : 0) | (leads ? kLeads : 0);
  }
  return table;
}();

bool is_ascii_space(char c) { return kByteClasses[static_cast<unsigned char>(c)] & kSpace; }
bool is_ascii_word(char c) { return kByteClasses[static_cast<unsigned char>(c)] & kWord; }
// A character of the C/C++ pattern's leading class "[\w:<>*&\s]", for ASCII bytes; every
// other byte may be one.
bool may_lead_c_function(char c) { return kByteClasses[static_cast<unsigned char>(c)] & kLeads; }

// The first ")" after each "(" asked about, for "("s asked in ascending order: the text
// is scanned once.
class NextClose {
 public:
  explicit NextClose(std::string_view text) : text_(text) {}
  std::size_t after(std::size_t open) {
    if (close_ == std::string_view::npos ? !found_none_ : close_ <= open) {
      close_ = text_.find(')', open + 1);
      found_none_ = close_ == std::string_view::npos;
    }
    return close_;
  }

 private:
  std::string_view text_;
  std::size_t close_ = std::string_view::npos;
  bool found_none_ = false;
};

// Whether the C/C++ pattern may match from `start` with its "(" at `open`: before it a
// name, blanks before the name and something before those; after the first ")" only blanks
// then "{" or ";". False only where the pattern cannot match; a byte beyond ASCII in the
// places looked at leaves it to the engine.
bool may_match_c_function(std::string_view text, std::size_t start, std::size_t open,
                          NextClose& next_close) {
  std::size_t k = open;
  const auto beyond_ascii = [&](std::size_t at) {
    return static_cast<unsigned char>(text[at]) >= 0x80;
  };
  while (k > start && is_ascii_space(text[k - 1])) --k;
  const std::size_t name_end = k;
  while (k > start && is_ascii_word(text[k - 1])) --k;
  if (k > start && beyond_ascii(k - 1)) return true;
  if (k == name_end || k < start + 2 || !is_ascii_space(text[k - 1])) return false;
  const std::size_t close = next_close.after(open);
  if (close == std::string_view::npos) return false;
  std::size_t j = close + 1;
  while (j < text.size() && is_ascii_space(text[j])) ++j;
  if (j == text.size()) return false;
  return beyond_ascii(j) || text[j] == '{' || text[j] == ';';
}

// The C/C++ function matches of `text`, as a find-all of the plain pattern gives them. Up to
// its "(", a match holds only characters of the leading class, so it starts inside a run
// of them that ends at "("; and a match that starts inside a run would also match from the
// run's start (one more repetition), while the previous match ends with "{" or ";", outside
// any run. So the leftmost match starts at the start of such a run, or there is none in
// it: the anchored pattern is tried once per run that ends at "(" and passes the cheap
// checks. The runs are found from their "(", looking back no further than where the scan
// stands, so every other run is skipped without looking at its bytes.
platform::RegexScan c_function_matches(
    const platform::Regex& anchored, std::string_view text, const platform::RegexHooks& hooks,
    const std::function<void(const platform::RegexMatch&)>& visit) {
  static const platform::Regex& outside_class = platform::Regex::cached(R"([^\w:<>*&\s])");
  NextClose next_close(text);
  std::size_t from = 0;  // where the scan stands: no match starts before it
  while (true) {
    const std::size_t open = text.find('(', from);
    if (open == std::string_view::npos) break;
    const std::size_t floor = from;
    from = open + 1;
    // The bytes next to "(" and its ")" first, as if the run began at the floor: that can
    // only let more through, and most "("s end there without a walk over their run.
    if (!may_match_c_function(text, floor, open, next_close)) continue;
    std::size_t start = open;
    bool ascii = true;
    while (start > floor && may_lead_c_function(text[start - 1])) {
      --start;
      ascii = ascii && static_cast<unsigned char>(text[start]) < 0x80;
    }
    if (start == open) continue;
    if (!ascii) {
      // Other characters may end runs of the class inside it: the last run is the one.
      outside_class.for_each_match(
          text.substr(0, open), [&](const platform::RegexMatch& match) { start = match.end(); },
          start, platform::SubjectCheck::kTrusted);
      if (start == open) continue;
    }
    if (!may_match_c_function(text, start, open, next_close)) continue;
    std::size_t end = start;
    const platform::RegexScan scan = anchored.for_each_match(
        text,
        [&](const platform::RegexMatch& match) {
          end = match.end();
          visit(match);
        },
        hooks, start, platform::SubjectCheck::kTrusted);
    if (scan == platform::RegexScan::kStopped) return scan;
    if (hooks.enough != nullptr && *hooks.enough) break;
    from = std::max(from, end);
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
  const platform::Regex* guarded_functions;  // with callouts, or anchored for C/C++
};

// Every group's patterns, compiled once for the life of the process.
const std::vector<CompiledGroup>& compiled_groups() {
  static const std::vector<CompiledGroup> groups = [] {
    std::vector<CompiledGroup> out;
    for (std::size_t i = 0; i < std::size(kGroups); ++i) {
      const DefinitionGroup& group = kGroups[i];
      const unsigned flags = group.multiline ? platform::kRegexMultiline : platform::kRegexNone;
      out.push_back({&group, &platform::Regex::cached(group.type_pattern, flags),
                     &platform::Regex::cached(group.function_pattern, flags),
                     &platform::Regex::cached(kGuardedFunctionPatterns[i], flags)});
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
  // Type names first, then function names, each once, until there are enough: the search
  // ends there.
  std::vector<std::string> names;
  std::unordered_set<std::string_view> seen;
  bool enough = false;
  const auto add = [&](std::string_view name) {
    if (!name.empty() && seen.insert(name).second) names.emplace_back(name);
    enough = names.size() == MAX_DEFINITIONS_PER_FILE;
  };
  // A match error (the match limit) or the time budget ends one pattern on this text; what
  // it found stands.
  platform::RegexHooks hooks;
  hooks.deadline = std::chrono::steady_clock::now() + kTimeBudgetPerFile;
  hooks.enough = &enough;
  compiled->types->for_each_match(
      text, [&](const platform::RegexMatch& match) { add(match.group(1)); }, hooks, 0,
      platform::SubjectCheck::kTrusted);
  if (enough) return names;
  const bool drop_keywords = compiled->group->drop_keywords;
  CloseParenMemo memo(text);
  hooks.on_callout = std::ref(memo);
  const auto add_function = [&](const platform::RegexMatch& match) {
    memo.matched();
    std::string_view name = match.group(1);
    if (name.empty() && match.size() > 2) name = match.group(2);
    if (drop_keywords && is_keyword(name)) return;
    add(name);
  };
  if (compiled->group == &kGroups[kCGroup]) {
    c_function_matches(*compiled->guarded_functions, text, hooks, add_function);
  } else {
    const bool guard =
        compiled->guarded_functions != compiled->functions && has_far_parenthesis(text);
    (guard ? compiled->guarded_functions : compiled->functions)
        ->for_each_match(text, add_function, hooks, 0, platform::SubjectCheck::kTrusted);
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
