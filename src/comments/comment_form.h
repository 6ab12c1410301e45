// A comment rewritten in the form it was found in: the whole opening marker (the delimiter
// and the marker characters that continue it, such as "///", "//!", "/**", "#'", "--|") and
// the gap between marker and text stay; only the text changes.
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

// `comment` of `line` (in `style`) rewritten to say `text`, the new text as the extraction
// shows it (trimmed, marker characters after the delimiter included). Refused when `text`
// drops marker characters the comment opens with, or would add some.
FormedComment formed_comment(std::string_view line, const LineComment& comment,
                             const CommentStyle& style, std::string_view text);

// The marker characters that continue `open` at the start of `inner`.
std::string_view marker_run(std::string_view open, std::string_view inner);

}  // namespace zerv::remark_planter
