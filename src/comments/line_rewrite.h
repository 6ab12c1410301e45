// The text-level half of comment injection: a source file as lines that keep their own
// line ends, and the rewrite of one line so that it carries a given comment.
#pragma once

#include <optional>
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

// How a language's comment is written onto a line.
struct CommentStyle {
  std::string prefix;                // what opens the comment: "#", "//", "(*"
  std::string suffix;                // what closes it ("*)"), empty for a line comment
  bool backslash_continues = false;  // a comment ending in "\" swallows the next line (c, cpp)
};

// The result of fitting a comment onto a line: the new line text (without its line end),
// or the reason it was refused.
struct LineRewrite {
  std::optional<std::string> text;
  std::string refusal;
};

// Why `comment` (already trimmed) must not be written in `style`: it holds a line break,
// it would end or open a comment early, or it would continue onto the next line.
std::optional<std::string> refusal_for_comment(std::string_view comment, const CommentStyle& style);

// `line` (its text without the line end) rewritten to carry `comment` (already trimmed):
// trailing white space goes; a blank line becomes the comment alone; a line holding the
// prefix keeps what stands before the prefix, the white space before it included, and gets
// the comment in place of the rest (with a suffix, in place of the comment through its
// matching suffix, keeping what follows); any other line gets the comment appended after
// one blank. The comment itself is not checked here (see refusal_for_comment).
LineRewrite rewrite_line(std::string_view line, std::string_view comment,
                         const CommentStyle& style);

}  // namespace zerv::remark_planter
