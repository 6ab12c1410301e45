// The text-level half of comment injection: a source file as lines that keep their own
// line ends, the comments the extraction patterns find on a line (with their places), and
// the rewrite of one line so that it carries the given comments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zerv::remark_planter {

// One line of a source file and the line end that followed it: "\n", "\r\n", "\r", or ""
// for a last line without one.
struct SourceLine {
  std::string text;
  std::string end;
};

// Splits at LF, CRLF and a lone CR, the line ends that text reading translates, so line
// numbers agree with the extraction's. An empty text has no lines.
std::vector<SourceLine> split_source_lines(std::string_view text);
// The bytes back, each line with its own end.
std::string join_source_lines(const std::vector<SourceLine>& lines);
// The text as a reader that translates line ends sees it: every end as "\n".
std::string translated_text(const std::vector<SourceLine>& lines);

// How a comment is written: `open`, a blank, the text, and for a closed comment a blank and
// `close`. An empty `close` makes a line comment, which runs to the end of the line.
struct CommentStyle {
  std::string open;
  std::string close;
  bool operator==(const CommentStyle&) const = default;
};

// What a comment's text must not hold in a given file, beyond control characters.
struct ContentRules {
  bool java_escapes = false;  // "\u": Java reads it as a character before anything else
  bool trigraphs = false;     // "??/" is a backslash, and a line comment ending in "\"
                              // swallows the next line (C and C++)
};

// Why `comment` (already trimmed) must not be written in `style`: a control character other
// than tab (a line break or a bidirectional control among them), a delimiter of the comment itself,
// or what `rules` forbid.
std::optional<std::string> refusal_for_comment(std::string_view comment, const CommentStyle& style,
                                               const ContentRules& rules = {});

// The comment patterns of a language as plain delimiters, in the extraction's order: first
// the patterns applied to each line alone, then those applied over lines. Every pattern of
// the table is an opening text, the comment, and a closing text or the end of the line.
struct CommentPattern {
  CommentStyle style;
  bool spans_lines = false;
};
std::vector<CommentPattern> comment_patterns_of(std::string_view language);

// One match of a comment pattern on a line, in byte columns of the line. A comment over
// several lines shows on each of its lines: it `continues_before` when it opened on an
// earlier line, and `continues_after` (its end is then the line's end) when it does not
// close on this one.
struct LineComment {
  std::size_t pattern = 0;  // index into the language's patterns
  std::size_t start = 0;    // where the opening text starts
  std::size_t end = 0;      // just after the closing text
  std::size_t text_start = 0;
  std::size_t text_end = 0;
  bool continues_before = false;
  bool continues_after = false;
  // False for a comment that never closes: the extraction finds no comment there.
  bool real = true;
};

// Where each pattern that spans lines stands at a line boundary.
enum class BlockState : std::uint8_t {
  kOutside,
  kInsideEarlier,  // inside a comment opened before the current line
  kOpenedHere,     // inside a comment opened on the current line (at a line's end only)
};

// The matches of every pattern on one line, in the extraction's order (by pattern, then by
// place), starting from `at_start` (one state per pattern that spans lines, in order), and
// the states at the line's end. `closes_later` tells for each pattern that spans lines
// whether a closing text follows this line, which decides whether a comment left open at
// the end of the line is real.
struct ScannedLine {
  std::vector<LineComment> comments;
  std::vector<BlockState> at_end;
};
ScannedLine scan_line(std::string_view line, std::span<const CommentPattern> patterns,
                      std::span<const BlockState> at_start, const std::vector<bool>& closes_later);
// The states at the end of `line` alone, without listing the matches.
void advance_states(std::string_view line, std::span<const CommentPattern> patterns,
                    std::vector<BlockState>& states);

// What the extraction lists for the line: the real comments that open and close on it and
// whose text, trimmed, is not empty, in its order.
std::vector<const LineComment*> listed_comments(const ScannedLine& scanned, std::string_view line);
// True when `comment` takes in part of another real comment's opening or closing text and
// the bytes [changed_start, changed_end) of the line that an edit of it changes (or, when
// empty, the place it puts text) touch that text or lie right beside it, so that the edit
// could cut that comment: the "//" of "/**///", or of the "//*/" that closes a block opened
// on an earlier line. With `grammar_reads`, a block that opens inside the comment's text and
// closes on a later line ("// ends with `/**`"), or closes inside it and opened on an earlier
// line, does not count: the grammar tells whether that delimiter is text of the comment, and
// judges the edit.
bool overlaps_another_delimiter(const ScannedLine& scanned, const LineComment& comment,
                                std::size_t changed_start, std::size_t changed_end,
                                bool grammar_reads = false);
// The trimmed text of a comment.
std::string_view comment_text(const LineComment& comment, std::string_view line);

// The line as it reads with its real comments removed: the pieces of code between them,
// without the white space beside the comments or at the end of the line.
std::string code_outside_comments(std::string_view line, const ScannedLine& scanned);

// The written form of a comment: `open`, a blank, the text, and a blank and `close` when
// there is one.
std::string written_comment(std::string_view text, const CommentStyle& style);

// One replacement on a line: the bytes [start, end) give way to `text`.
struct Replacement {
  std::size_t start = 0;
  std::size_t end = 0;
  std::string text;
};
// The line with the replacements (sorted, not overlapping) made, every other byte as it was.
std::string replaced_line(std::string_view line, std::span<const Replacement> replacements);
// The line with `comment` (already written) added: a blank line becomes the comment alone,
// any other line gets it after one blank, its trailing white space removed first.
std::string appended_line(std::string_view line, std::string_view comment);

}  // namespace zerv::remark_planter
