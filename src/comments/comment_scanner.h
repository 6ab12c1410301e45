// The extraction's scanner: runs a language's compiled patterns over a text in memory and
// hands over each comment with its lines.
#pragma once

#include <cstddef>
#include <string_view>
#include <type_traits>

#include "comments/comment_languages.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace zerv::remark_harvest {

// Line numbers of offsets that never decrease: only the line ends passed since the last
// offset are counted, so one pattern's matches cost one pass over the text in all.
class LineCounter {
 public:
  explicit LineCounter(std::string_view text) : text_(text) {}
  std::size_t line_of(std::size_t offset) {
    line_ += platform::count_line_feeds(text_.substr(position_, offset - position_));
    position_ = offset;
    return line_;
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
  std::size_t line_ = 1;
};

constexpr auto kTrusted = platform::SubjectCheck::kTrusted;

// Calls `visit(start_line, end_line, text)` for each comment of the valid UTF-8 `content`
// in the scanner's order: every line pattern over the whole text (its matches are those of
// each line in turn), then every block pattern. A visitor that returns a bool ends the
// search by returning false.
template <typename Visit>
void for_each_comment(std::string_view content, const CompiledPatterns& regexes, Visit&& visit) {
  bool enough = false;
  const auto offer = [&](std::size_t start_line, std::size_t end_line, std::string_view captured) {
    const std::string_view text = platform::strip_view(captured);
    if (text.empty()) return;
    if constexpr (std::is_same_v<decltype(visit(start_line, end_line, text)), bool>) {
      enough = !visit(start_line, end_line, text);
    } else {
      visit(start_line, end_line, text);
    }
  };
  platform::RegexHooks hooks;
  hooks.enough = &enough;
  // A line pattern's match ends on the line it starts on; a block pattern's may not.
  const auto scan = [&](const platform::Regex* regex, bool spans_lines) {
    LineCounter lines(content);
    regex->for_each_match(
        content,
        [&](const platform::RegexMatch& match) {
          const std::size_t start_line = lines.line_of(match.start());
          offer(start_line, spans_lines ? lines.line_of(match.end()) : start_line, match.group(1));
        },
        hooks, 0, kTrusted);
  };
  for (const platform::Regex* regex : regexes.single_line) {
    if (!enough) scan(regex, false);
  }
  for (const platform::Regex* regex : regexes.multiline) {
    if (!enough) scan(regex, true);
  }
}

}  // namespace zerv::remark_harvest
