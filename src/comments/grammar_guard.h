// Reading a file by its language's grammar (tree-sitter) to decide whether a comment may be
// rewritten: the text an edit replaces must lie wholly inside one comment as the grammar reads
// the file, the comment must not be one that a compiler or tool reads (a directive), and after
// the rewrite every token outside comments must read as before, with no new parse error.
// Languages are rows of a table (grammar_languages.cpp); the guard itself knows none of them.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

struct TSLanguage;

namespace zerv::remark_planter {

// A comment that a compiler, interpreter, linter or other tool reads, by its text.
struct Directive {
  // Python dialect. Matched on the comment's first line at its start (marker included), or
  // on any of its lines anywhere when `anywhere`. Group 1, where it takes part, holds the
  // words the tool reads (a linter's switch and rule names, without the reason beside
  // them); otherwise the whole match does.
  std::string_view pattern;
  std::string_view reader;  // who reads it, for a refusal ("GCC", "ESLint")
  bool anywhere = false;
};

// How one language's grammar is read.
struct GrammarLanguage {
  std::string_view language;  // the extraction's language name
  // The file suffixes (lower case, with the dot) this row reads; empty for every suffix of
  // the language. A language read by two grammars (TypeScript and TSX) has a row for each.
  std::span<const std::string_view> suffixes;
  const TSLanguage* (*grammar)();
  std::span<const std::string_view> comment_kinds;
  // Kinds of string node that count as a comment where they are the first statement of a
  // module, class or function (Python's docstrings).
  std::span<const std::string_view> docstring_kinds;
  // Openings that make a comment a documentation comment: a rewrite keeps them as found.
  std::span<const std::string_view> doc_markers;
  // Comments that a compiler, interpreter or other tool reads.
  std::span<const Directive> directives;
  // Directives by their place rather than their text, which no pattern can tell.
  bool cgo_preamble = false;  // the comment right before `import "C"` (Go)
  // An encoding declaration on the first two lines ("coding: NAME", Python and Ruby).
  bool encoding_line = false;
  // The language reads string literals inside comments (OCaml): a quote left open in a
  // comment's text runs the comment on past its end.
  bool strings_in_comments = false;
  // The grammar reads only the first branch of a preprocessor conditional (`#if` in the
  // line's first column ... `#endif`), and the other branches, `#elif` or `#else` on, as one
  // opaque token (Haskell): an edit there is judged on a reading of the file in which its
  // branch is the code.
  bool reads_first_branch_only = false;
  // Kinds of node holding the body of a routine written in a procedural language the
  // grammar does not read (PL/pgSQL inside a CREATE FUNCTION's dollar quotes, after "AS"),
  // beside the names of those languages whose line comments are the row's own (SQL: the
  // row also reads such bodies, and the top level, by the language's lexical rules alone).
  // A line comment the grammar found in a region it cannot read, inside such a body or
  // outside any dollar quote, is judged by the hand-written reader instead (CodeReader): it
  // goes in where that reader shows it a placed comment and the line reading the same code.

  std::span<const std::string_view> procedural_bodies;
  std::span<const std::string_view> procedural_languages;
};

// The table's rows.
std::span<const GrammarLanguage> grammar_languages();
// The row that reads files of `language` named with `suffix` (lower case, with the dot), if
// a grammar reads them.
const GrammarLanguage* grammar_language_for(std::string_view language, std::string_view suffix);
// The rows that read `text`, a file of `language` named with `suffix`: `first`, and
// `alternative`, which reads it too when `first` cannot read it whole, if another may. A `.h`
// header, counted as C, is often C++.
struct GrammarChoice {
  const GrammarLanguage* first = nullptr;
  const GrammarLanguage* alternative = nullptr;
};
GrammarChoice grammars_for(std::string_view language, std::string_view suffix,
                           std::string_view text);
// True when `text` has a line that only C++ has: one that declares a template or opens,
// names or brings in a namespace.
bool shows_cpp(std::string_view text);

// One rewrite of a file: the bytes [start, end) of the old text give way to `text`.
struct TextEdit {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
};

// The longest text a grammar reads: the runtime counts bytes in 32 bits.
inline constexpr std::size_t kGrammarReadableBytes = 0xFFFFFFFF;
// The longest file injection has its grammar read: a larger one has its edits refused
// without a read, which its memory allowance would let take 700 MiB and more.
inline constexpr std::size_t kGrammarFileBytes = std::size_t{16} << 20;

// How long the grammar may take over one file, all its reads together (the work between
// them not counted): a fixed part and a part per KiB of the file, so that no file costs more
// than a bounded multiple of its size. And how much memory it may hold for the file at once
// (its trees, the guard's lists about them, the text it re-reads): a fixed part and a part
// per byte of the file.
// A read still going when the budget runs out, when its memory passes the allowance (or when
// Ctrl-C arrives) is cancelled through the runtime's progress callback, on the thread that
// reads: nothing is left running.
struct ReadBudget {
  using Clock = std::chrono::steady_clock;
  double fixed_seconds = 1.0;
  double seconds_per_kib = 0.002;
  // The clock the budget is measured on (tests step their own).
  std::function<Clock::time_point()> now = [] { return Clock::now(); };

  std::size_t fixed_memory_bytes = std::size_t{32} << 20;
  std::size_t memory_bytes_per_byte = 40;

  double seconds_for(std::size_t bytes) const {
    return fixed_seconds + seconds_per_kib * static_cast<double>(bytes) / 1024;
  }
  std::size_t memory_for(std::size_t bytes) const {
    return fixed_memory_bytes + memory_bytes_per_byte * bytes;
  }
};

// One parsed file. Not copyable; each file gets its own, on the thread that rewrites it.
class GrammarGuard {
 public:
  // Parses `text` once; `text` must outlive the guard. A text longer than `readable_bytes`
  // is not read at all (it would be read cut short), and one whose reads run past `budget`
  // is not read whole: every edit of either is refused, with that reason. When
  // `row`'s grammar cannot read the text without error, `alternative` (a C header may be
  // C++) reads it too, and the reading that leaves fewer comments in regions its grammar
  // cannot read is the one kept.
  GrammarGuard(const GrammarLanguage& row, std::string_view text,
               std::size_t readable_bytes = kGrammarReadableBytes,
               const GrammarLanguage* alternative = nullptr,
               const ReadBudget& budget = ReadBudget{});
  ~GrammarGuard();
  GrammarGuard(const GrammarGuard&) = delete;
  GrammarGuard& operator=(const GrammarGuard&) = delete;

  // Why the comment text at bytes [start, end) may not be rewritten: it is not wholly inside
  // one comment node ("line 3 is inside a heredoc"), it lies in a region the grammar cannot
  // read, the comment is a directive or `written` (the comment as it would be written) would
  // be one, or `updated` (its new text) would not read as written in a docstring. Nothing
  // when it may.
  std::optional<std::string> refusal_for_comment(std::size_t start, std::size_t end,
                                                 std::string_view updated,
                                                 std::string_view written) const;

  // True when the comment the grammar found holding the bytes [start, end) lies in a region
  // the grammar cannot read, inside a routine body whose language the row lists: the
  // hand-written reader is to judge its line (refusal_for_comment does not refuse it for the
  // region).
  bool read_by_hand(std::size_t start, std::size_t end, std::string_view written) const;

  // Why the comment `written` may not be added at byte `at` (the end of a line): that place
  // is inside a string, heredoc or other literal that runs over the line end, or the
  // comment would be a directive.
  std::optional<std::string> refusal_for_addition(std::size_t at, std::string_view written) const;

  // Of `edits` (sorted, not overlapping), those that would change a token outside comments
  // or add a parse error, each with its reason, found by re-reading the rewritten text
  // incrementally: when all of them together read the same, none; otherwise each edit whose
  // own bytes, or the bytes up to the next edit, read otherwise is left out and the rest are
  // read again, a few times at most (about log2 of the edits' count): edits that still do not
  // read the same together are all named.
  std::vector<std::pair<std::size_t, std::string>> unsafe_edits(
      std::span<const TextEdit> edits) const;
  // How many times the grammar has read the text, first reading included.
  std::size_t reads_made() const;

 private:
  struct Parsed;
  // A reading of `text`, another view of the file `owner` reads (a preprocessor branch as
  // the code), whose reads share the owner's budget and memory allowance.
  GrammarGuard(const GrammarLanguage& row, std::string_view text, const GrammarGuard& owner);
  // The first reading of the text, by `row_`'s grammar or `alternative`'s.
  void read_first(const GrammarLanguage* alternative);
  // Why no edit of the file can go in (the grammar could not read it), or nothing.
  const std::optional<std::string>& unreadable() const;
  // The directives that `comment` (marker included), starting on line `line`, holds, each
  // with the words its tool reads, in order.
  struct FoundDirective {
    const Directive* directive;
    std::string words;
    bool operator==(const FoundDirective&) const = default;
  };
  // The guard that judges an edit at byte `at`: this one, or where the grammar does not read
  // the branch of a preprocessor conditional holding it, the one reading that branch as the
  // code (made on first use); nothing, with `refusal` set, where there is none.
  const GrammarGuard* judge_of(std::size_t at, std::string& refusal) const;
  // unsafe_edits() for edits that this guard's reading judges.
  std::vector<std::pair<std::size_t, std::string>> unsafe_edits_here(
      std::span<const TextEdit> edits) const;
  std::vector<FoundDirective> directives_in(std::string_view comment, std::size_t line) const;
  // Why an edit that makes the comment `old` (starting on line `line`) read `updated` may
  // not be made: it would change, remove or add a directive. `where` names the line.
  std::optional<std::string> directive_refusal(std::string_view old, std::string_view updated,
                                               std::size_t line, const std::string& where) const;
  const GrammarLanguage* row_;
  std::string_view text_;
  std::size_t readable_bytes_;
  std::unique_ptr<Parsed> parsed_;
};

// The text of `edits` applied to `text`.
std::string applied_edits(std::string_view text, std::span<const TextEdit> edits);

}  // namespace zerv::remark_planter
