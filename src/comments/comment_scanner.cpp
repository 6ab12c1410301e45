/*
 * Turns a text in memory into the comments of one language through for_each_comment, which yields
 * line patterns' matches before block patterns'. An unknown language gives no comments.
 * extract_comments_from_content copies every comment with its lines, while first_comments keeps
 * views of only the first few.
 */
#include "comments/comment_scanner.h"

#include <string>
#include <vector>

#include "platform/text.h"

namespace zerv::remark_harvest {

std::vector<RemarkSpan> RemarkHarvest::extract_comments_from_content(std::string_view content,
                                                                     std::string_view language) {
  std::vector<RemarkSpan> spans;
  const LanguagePatterns* patterns = patterns_of(language);
  if (patterns == nullptr) return spans;
  // The patterns need UTF-8; dropping invalid bytes keeps every line end, so the line
  // numbers stay those of the given text.
  std::string decoded;
  if (!platform::is_valid_utf8(content)) {
    decoded = platform::decode_utf8_lossy(content);
    content = decoded;
  }
  for_each_comment(content, compiled(*patterns),
                   [&](std::size_t start_line, std::size_t end_line, std::string_view text) {
                     // Each span owns a copy of its text, since the view may point into the local
                     // decoded buffer that is gone on return.
                     spans.push_back({start_line, end_line, std::string(text)});
                   });
  return spans;
}

std::vector<std::string_view> RemarkHarvest::first_comments(std::string_view content,
                                                            std::string_view language,
                                                            std::size_t count) {
  std::vector<std::string_view> texts;
  const LanguagePatterns* patterns = patterns_of(language);
  if (patterns == nullptr || count == 0) return texts;
  for_each_comment(content, compiled(*patterns),
                   [&](std::size_t, std::size_t, std::string_view text) {
                     texts.push_back(text);
                     // Returning false ends the search: with count 2, the second text makes the
                     // size 2, so no third is sought.
                     return texts.size() < count;
                   });
  return texts;
}

}  // namespace zerv::remark_harvest
