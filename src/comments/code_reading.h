// How each language reads its source as code: which text is a comment, a string or code, by
// the language's own rules (nesting, long brackets, continuations, trigraphs, Unicode
// escapes, string literals inside comments, the end of a PHP code block). A rewrite of a
// comment is checked against this reading, not against the extraction's simpler patterns:
// the rewritten line must read as the same code and leave the reading where the old line
// left it, so no other line reads differently either.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zerv::remark_planter {

// Where the reading of a file stands at a line boundary.
struct ReadState {
  enum class Mode : std::uint8_t {
    kCode,
    kString,        // inside a string that runs on; `close` ends it
    kBlockComment,  // inside a block comment; `close` ends it, `depth` counts nested ones
    kLineComment,   // inside a line comment continued from the line before
    kLineBlock,     // inside a block opened by a line of its own (Ruby's =begin, MATLAB's %{)
    kOutsideCode,   // outside a PHP code block: text that is printed as it is
  };
  Mode mode = Mode::kCode;
  std::uint32_t depth = 0;
  std::string close;
  std::string prefix;           // a Python string's prefix letters
  bool escapes = false;         // a backslash escapes the next character of the string
  bool spans_lines = false;     // the string may run over line ends
  bool comment_like = false;    // a string that the extraction lists as a comment
  bool comment_string = false;  // a string inside a comment (OCaml)
  bool continued = false;       // the line ended in a line continuation
  bool operator==(const ReadState&) const = default;
};

// Reads the lines of one file in order and tells whether a rewrite of the next line would
// change what the language reads as code.
class CodeReader {
 public:
  // A language the reader does not know reads every text as code.
  explicit CodeReader(std::string_view language);

  // Reads the next line as it is.
  void advance(std::string_view line);
  // Why the next line, `old`, must not become `updated`: the code or the state after it
  // would read differently, a comment-like string would hold an escape the language refuses
  // or reads otherwise, or an encoding declaration would change. Nothing when it may. Does
  // not advance; advancing over the same `old` next reuses what was read here.
  std::optional<std::string> refusal_for_rewrite(std::string_view old, std::string_view updated);

  // The whole text's code, as the concatenated readings of its lines, per reading.
  static std::vector<std::string> code_of_text(std::string_view language, std::string_view text);

 private:
  struct Reading {
    const void* lexicon;
    ReadState state;
  };
  std::string language_;
  bool same_as_previous(std::size_t index, const ReadState& previous_start,
                        std::string_view line) const;

  std::vector<Reading> readings_;
  std::size_t line_ = 0;
  // The line refusal_for_rewrite() last accepted and each reading's state after it.
  std::string_view cached_line_;
  std::vector<ReadState> cached_ends_;
};

// The encoding a Python comment line declares ("coding: NAME" or "coding=NAME"), if any.
std::optional<std::string> python_encoding_declaration(std::string_view line);

// Why Python would refuse, or read otherwise than written, `text` as the content of a string
// with `prefix` (r, b, f, u in any case and combination): an invalid or unknown escape, a
// named escape that cannot be checked here, a non-ASCII character in bytes, a brace in an
// f-string. Nothing when the text reads as written.
std::optional<std::string> python_string_refusal(std::string_view prefix, std::string_view text);

}  // namespace zerv::remark_planter
