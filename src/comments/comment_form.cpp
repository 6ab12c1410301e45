/*
 * Rewrites a line's comment in place. The trimmed old text inside the comment's text span is
 * swapped for the new text, and the blanks around it are kept. marker_run then compares the marker
 * characters right after the opening delimiter before and after the swap. A changed marker, or a
 * lost blank after a non-empty marker, gives a refusal with an empty text. Otherwise the result is
 * the comment's bytes from its start to its end, carrying the new inner text.
 */
#include "comments/comment_form.h"

#include "platform/text.h"

namespace zerv::remark_planter {
namespace {

// Characters that continue an opening delimiter into a documentation or directive marker:
// the delimiter's own, and those doc tools add ("//!", "///<", "#'", "--|", "--^").
bool continues(std::string_view open, char c) {
  // A delimiter opened by a quote has no marker characters, so nothing after it is counted as a
  // marker.
  if (open.empty() || open.front() == '"' || open.front() == '\'') return false;
  return open.find(c) != std::string_view::npos ||
         std::string_view("!|'<^").find(c) != std::string_view::npos;
}

}  // namespace

std::string_view marker_run(std::string_view open, std::string_view inner) {
  // The run stops at the first character that does not continue the delimiter; for "//", inner "/!
  // x" gives the marker "/!".
  std::size_t n = 0;
  while (n < inner.size() && continues(open, inner[n])) ++n;
  return inner.substr(0, n);
}

FormedComment formed_comment(std::string_view line, const LineComment& comment,
                             const CommentStyle& style, std::string_view text) {
  const std::string_view inner =
      line.substr(comment.text_start, comment.text_end - comment.text_start);
  const std::string_view old_text = platform::strip_view(inner);
  // This offset locates the trimmed text inside `inner` by pointer difference, so the blanks
  // before it and after it can be copied around the new text.
  const auto at = static_cast<std::size_t>(old_text.data() - inner.data());
  std::string written_inner;
  written_inner.reserve(inner.size() - old_text.size() + text.size());
  written_inner += inner.substr(0, at);
  written_inner += text;
  written_inner += inner.substr(at + old_text.size());

  const std::string_view marker = marker_run(style.open, inner);
  const std::string_view new_marker = marker_run(style.open, written_inner);
  // For example, with open "//" and inner "/ a", the marker is "/"; new text "a" gives no marker,
  // and new text "/! a" gives "/!".
  if (new_marker != marker) {
    const std::string opening = style.open + std::string(marker);
    // When the new marker is a prefix of the old one, characters were dropped; any other
    // difference is taken as added characters.
    if (marker.starts_with(new_marker)) {
      return {{}, "the edit removes the comment's marker \"" + opening + "\""};
    }
    return {{}, "the edit adds marker characters to the comment's opening \"" + opening + "\""};
  }
  // Some tools need the blank too: PHP reads "/**" as documentation only before one.
  const auto blank_after = [&](std::string_view text) {
    return text.size() > marker.size() &&
           (text[marker.size()] == ' ' || text[marker.size()] == '\t');
  };
  if (!marker.empty() && blank_after(inner) && !blank_after(written_inner)) {
    return {{},
            "the edit removes the blank after the comment's marker \"" + style.open +
                std::string(marker) + "\""};
  }
  // This keeps the bytes from the comment's start to its text, such as the delimiter and the blank
  // after it, and the bytes from the text's end to the comment's end.
  std::string out(line.substr(comment.start, comment.text_start - comment.start));
  out += written_inner;
  out += line.substr(comment.text_end, comment.end - comment.text_end);
  return {std::move(out), std::nullopt};
}

}  // namespace zerv::remark_planter
