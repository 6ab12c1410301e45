// A comment rewritten as typed: the line's comment with the text the extraction took from it
// replaced, at that place, by the new text. The delimiter, the marker characters that continue
// it (such as "///", "//!", "/**", "#'", "--|"), the blanks around the text and the closing
// delimiter stay as they were; an edit that would change the marker is refused instead.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "comments/line_rewrite.h"

namespace zerv::remark_planter {

// The written comment, or why it cannot keep its form.
struct FormedComment {
  std::string text;
  std::optional<std::string> refusal;
};

// `comment` of `line` (in `style`) with its text as the extraction shows it (trimmed, marker
// characters after the delimiter included) replaced in place by `text`: the bytes of the
// comment from its opening to its closing text, as they will read. Refused when the marker
// characters right after the delimiter would differ: `text` drops some the comment opens
// with, or adds some.
FormedComment formed_comment(std::string_view line, const LineComment& comment,
                             const CommentStyle& style, std::string_view text);

// The marker characters that continue `open` at the start of `inner`.
std::string_view marker_run(std::string_view open, std::string_view inner);

}  // namespace zerv::remark_planter
