// Regular expressions over PCRE2, in the dialect the program's patterns are written in
// (Python's `re`): backtracking, leftmost-first, Unicode-aware classes.
//
// Patterns are compiled once (Regex::cached keeps them for the life of the process), with
// UTF and Unicode properties on, LF as the only newline, and JIT code where available.
// Every match runs under a JIT stack of several MiB and a match limit, so a pattern that
// backtracks catastrophically on some input ends with a match error instead of running
// for hours; find-all then stops and keeps what it found.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zerv::platform {

// A pattern that does not compile, or a subject that is not UTF-8.
class RegexError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Compile flags, combinable with |.
enum RegexFlags : unsigned {
  kRegexNone = 0,
  kRegexMultiline = 1u << 0,   // "^" and "$" also match at line ends
  kRegexDotAll = 1u << 1,      // "." also matches "\n"
  kRegexIgnoreCase = 1u << 2,  // Unicode case folding
};

// One match: offsets are byte offsets into the subject.
class RegexMatch {
 public:
  RegexMatch(std::string_view subject, const std::size_t* offsets, std::size_t pairs)
      : subject_(subject), offsets_(offsets), pairs_(pairs) {}

  std::size_t start() const { return offsets_[0]; }
  std::size_t end() const { return offsets_[1]; }
  // Number of capture groups that the match reports, group 0 (the whole match) included.
  std::size_t size() const { return pairs_; }
  // False for a group that took no part in the match (or one beyond size()).
  bool matched(std::size_t group) const;
  // The text of a group; empty when it did not take part.
  std::string_view group(std::size_t group) const;

 private:
  std::string_view subject_;
  const std::size_t* offsets_;
  std::size_t pairs_;
};

// How a find-all ended.
enum class RegexScan {
  kComplete,  // every match was found
  kStopped,   // a match error (limit reached) ended the search; earlier matches stand
};

// A callout "(?C<n>)" of a pattern, reached during a search.
struct RegexCallout {
  unsigned number;       // n
  std::size_t position;  // byte offset in the subject where it was reached
  std::size_t start;     // byte offset where the current match attempt began
};

// What a find-all may do beyond finding: a handler for the pattern's callouts, which
// returns 0 to go on or a positive value to fail the match at that point (backtracking
// goes on), a deadline, checked at the start, between matches and at callouts, after
// which the search stops as a match error would (kStopped), and a flag that the visitor
// sets once it has seen enough: the search then ends after that match (kComplete).
struct RegexHooks {
  std::function<int(const RegexCallout&)> on_callout;
  std::optional<std::chrono::steady_clock::time_point> deadline;
  const bool* enough = nullptr;
};

// Whether a find-all checks that its subject is UTF-8. kTrusted is for callers that checked
// the text once and match it with many patterns; matching invalid UTF-8 unchecked is not
// allowed.
enum class SubjectCheck { kValidate, kTrusted };

class Regex {
 public:
  // Compiles `pattern` (Python dialect, see translate_pattern). Throws RegexError.
  explicit Regex(std::string_view pattern, unsigned flags = kRegexNone);
  ~Regex();
  Regex(const Regex&) = delete;
  Regex& operator=(const Regex&) = delete;

  // The compiled form of (pattern, flags), made on first use and kept for the life of the
  // process; safe to call from several threads. Throws RegexError.
  static const Regex& cached(std::string_view pattern, unsigned flags = kRegexNone);

  // Calls `visit` for every non-overlapping match in `subject` from left to right,
  // starting the search at byte `from`. After an empty match the next match may not be
  // empty at the same place (Python's rule). Throws RegexError when `subject` is not
  // valid UTF-8.
  RegexScan for_each_match(std::string_view subject,
                           const std::function<void(const RegexMatch&)>& visit,
                           std::size_t from = 0,
                           SubjectCheck check = SubjectCheck::kValidate) const;
  // The same with hooks (see RegexHooks).
  RegexScan for_each_match(std::string_view subject,
                           const std::function<void(const RegexMatch&)>& visit,
                           const RegexHooks& hooks, std::size_t from = 0,
                           SubjectCheck check = SubjectCheck::kValidate) const;

  // The first match at or after byte `from`: the offsets of every group (a group that
  // did not take part gives nothing). Nothing when there is no match or a match error.
  std::optional<std::vector<std::optional<std::pair<std::size_t, std::size_t>>>> search(
      std::string_view subject, std::size_t from = 0) const;

  // Number of capture groups in the pattern.
  std::size_t capture_count() const;
  const std::string& pattern() const { return pattern_; }

  // The match limit for a subject of `size` bytes: a base budget plus a share per byte,
  // so a long but linear match on a large text still finishes.
  static std::size_t match_limit_for(std::size_t size);

  // Rewrites the Python-dialect escapes whose PCRE2 meaning differs: "\s" and "\S" as
  // Python's white space, "\w" and "\W" as letters, digits and "_", "\Z" as the end of
  // the subject, "\v" as the vertical tab alone; and "{,n}" as "{0,n}".
  static std::string translate_pattern(std::string_view pattern);

 private:
  struct Compiled;
  std::string pattern_;
  Compiled* compiled_;
};

}  // namespace zerv::platform
