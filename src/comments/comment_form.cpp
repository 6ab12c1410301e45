#include "comments/comment_form.h"

#include <cctype>

#include "platform/text.h"

namespace zerv::remark_planter {
namespace {

// Characters that continue an opening delimiter into a documentation or directive marker:
// the delimiter's own, and those doc tools add ("//!", "///<", "#'", "--|", "--^").
bool continues(std::string_view open, char c) {
  if (open.empty() || open.front() == '"' || open.front() == '\'') return false;
  return open.find(c) != std::string_view::npos ||
         std::string_view("!|'<^").find(c) != std::string_view::npos;
}

bool is_gap(char c) { return c == ' ' || c == '\t'; }

}  // namespace

std::string_view marker_run(std::string_view open, std::string_view inner) {
  std::size_t n = 0;
  while (n < inner.size() && continues(open, inner[n])) ++n;
  return inner.substr(0, n);
}

FormedComment formed_comment(std::string_view line, const LineComment& comment,
                             const CommentStyle& style, std::string_view text) {
  const std::string_view inner =
      line.substr(comment.text_start, comment.text_end - comment.text_start);
  const bool closed = !style.close.empty();
  // A closed comment keeps the blanks before its closing delimiter too.
  const std::string_view kept = platform::rstrip_view(inner);
  const std::string_view trailing = closed ? inner.substr(kept.size()) : std::string_view{};
  std::size_t lead = 0;
  while (lead < kept.size() && is_gap(kept[lead])) ++lead;
  // The blanks before the text; a line comment found without any (nor a marker) keeps none
  // when its text starts right after the delimiter ("#version"), and is otherwise written
  // with the one blank a new comment gets.
  std::string_view before = kept.substr(0, lead);
  const std::string_view body = kept.substr(lead);
  const std::string_view marker = lead == 0 ? marker_run(style.open, body) : std::string_view{};
  std::size_t gap_end = marker.size();
  while (gap_end < body.size() && is_gap(body[gap_end])) ++gap_end;
  const std::string_view gap = body.substr(marker.size(), gap_end - marker.size());
  if (!closed && lead == 0 && marker.empty() &&
      (body.empty() || !std::isalnum(static_cast<unsigned char>(body.front())))) {
    before = " ";
  }

  if (!text.starts_with(marker)) {
    return {{},
            "the edit removes the comment's marker \"" + style.open + std::string(marker) + "\""};
  }
  std::string_view rest = text.substr(marker.size());
  if (!marker.empty()) rest = rest.substr(std::min(rest.size(), rest.find_first_not_of(" \t")));
  std::string written_inner = std::string(before) + std::string(marker) + std::string(gap);
  written_inner += rest;
  if (marker_run(style.open, written_inner) != marker) {
    return {{},
            "the edit adds marker characters to the comment's opening \"" + style.open +
                std::string(marker) + "\""};
  }
  std::string out = style.open;
  out += written_inner;
  out += trailing;
  out += style.close;
  return {std::move(out), std::nullopt};
}

}  // namespace zerv::remark_planter
