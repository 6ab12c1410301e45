#include "comments/line_rewrite.h"

#include "platform/text.h"

namespace zerv::remark_planter {
namespace {

using platform::is_space;
using platform::next_code_point;

bool ends_with_space(std::string_view text) {
  if (text.empty()) return false;
  std::size_t pos = text.size() - 1;
  // Step back to the first byte of the last code point.
  while (pos > 0 && (static_cast<unsigned char>(text[pos]) & 0xC0) == 0x80) --pos;
  return is_space(next_code_point(text, pos));
}

bool is_blank(std::string_view text) { return platform::strip(text).empty(); }

// The position just after the suffix that closes the comment opened at `open`, counting
// nested comments, or npos when the line does not close it.
std::size_t matching_close(std::string_view line, std::size_t open, const CommentStyle& style) {
  int depth = 0;
  std::size_t i = open;
  while (i < line.size()) {
    if (line.substr(i).starts_with(style.prefix)) {
      ++depth;
      i += style.prefix.size();
    } else if (line.substr(i).starts_with(style.suffix)) {
      i += style.suffix.size();
      if (--depth == 0) return i;
    } else {
      ++i;
    }
  }
  return std::string_view::npos;
}

bool is_line_break(char32_t c) {
  return c == '\n' || c == '\r' || c == 0x0B || c == 0x0C || (c >= 0x1C && c <= 0x1E) ||
         c == 0x85 || c == 0x2028 || c == 0x2029;
}

LineRewrite refused(std::string reason) { return {std::nullopt, std::move(reason)}; }

}  // namespace

std::vector<SourceLine> split_source_lines(std::string_view text) {
  std::vector<SourceLine> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    const std::size_t end = text.find_first_of("\r\n", start);
    if (end == std::string_view::npos) {
      lines.push_back({std::string(text.substr(start)), ""});
      break;
    }
    const std::size_t width = text.compare(end, 2, "\r\n") == 0 ? 2 : 1;
    lines.push_back(
        {std::string(text.substr(start, end - start)), std::string(text.substr(end, width))});
    start = end + width;
  }
  return lines;
}

std::string join_source_lines(const std::vector<SourceLine>& lines) {
  std::string out;
  for (const SourceLine& line : lines) out += line.text + line.end;
  return out;
}

std::string translated_text(const std::vector<SourceLine>& lines) {
  std::string out;
  for (const SourceLine& line : lines) {
    out += line.text;
    if (!line.end.empty()) out += '\n';
  }
  return out;
}

std::optional<std::string> refusal_for_comment(std::string_view comment,
                                               const CommentStyle& style) {
  std::size_t pos = 0;
  while (pos < comment.size()) {
    if (is_line_break(next_code_point(comment, pos))) return "it contains a line break";
  }
  if (!style.suffix.empty()) {
    // Either marker inside the text would end the comment early or leave it open.
    for (const std::string& marker : {style.suffix, style.prefix}) {
      if (comment.find(marker) != std::string_view::npos) return "it contains \"" + marker + "\"";
    }
  }
  if (style.backslash_continues && comment.ends_with('\\')) {
    return "it ends with a backslash, which would continue it onto the next line";
  }
  return std::nullopt;
}

LineRewrite rewrite_line(std::string_view line, std::string_view comment,
                         const CommentStyle& style) {
  const std::string target = platform::rstrip(line);
  std::string body = style.prefix + " " + std::string(comment);
  if (!style.suffix.empty()) body += " " + style.suffix;
  if (is_blank(target)) return {body, {}};

  const std::size_t at = target.find(style.prefix);
  if (at == std::string::npos) {
    // A comment after a continuation backslash would cut the statement in two.
    if (target.ends_with('\\')) return refused("the line continues onto the next one");
    return {target + " " + body, {}};
  }
  // In C a line comment that ends in a backslash swallows the next line; replacing it
  // would bring that line back into the code.
  if (style.backslash_continues && target.ends_with('\\')) {
    return refused("the comment on that line continues onto the next one");
  }
  const std::string before = target.substr(0, at);
  const std::string gap = before.empty() || ends_with_space(before) ? "" : " ";
  std::string after;
  if (!style.suffix.empty()) {
    const std::size_t close = matching_close(target, at, style);
    if (close == std::string::npos) return refused("the comment on that line does not end on it");
    after = target.substr(close);
  }
  return {before + gap + body + after, {}};
}

}  // namespace zerv::remark_planter
