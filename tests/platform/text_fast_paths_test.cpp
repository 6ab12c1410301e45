// The shortcuts for long ASCII text, for text that needs no change and for counting line
// ends give the same results as the byte-by-byte paths.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>

#include "platform/text.h"

namespace zerv::platform {
namespace {

TEST(TextFastPaths, InvalidBytesAreFoundAtEveryOffset) {
  for (std::size_t at = 0; at < 20; ++at) {
    std::string text(20, 'a');
    text[at] = '\xff';
    EXPECT_FALSE(is_valid_utf8(text)) << at;
    EXPECT_EQ(decode_utf8_lossy(text), std::string(19, 'a')) << at;
    std::string cut(20, 'a');
    cut.replace(at < 18 ? at : 17, 3, "\xe4\xb8\xad");  // a whole U+4E2D is fine
    EXPECT_TRUE(is_valid_utf8(cut)) << at;
    EXPECT_FALSE(is_valid_utf8(cut.substr(0, (at < 18 ? at : 17) + 2))) << at;
  }
}

TEST(TextFastPaths, MovedReadingMatchesTheCopyingOne) {
  for (const std::string& bytes : {std::string("plain text\n"), std::string("crlf\r\nand cr\r"),
                                   std::string("bad \xff\r\n"), std::string(),
                                   std::string("x\r\xff\ny\xe0\x80"
                                               "A\r\xf0\x9f\x98\x80\xff")}) {
    EXPECT_EQ(read_text_lossy_moved(std::string(bytes)), read_text_lossy(bytes));
    std::string buffer = bytes;
    EXPECT_EQ(read_text_lossy_in_place(buffer.data(), buffer.size()), read_text_lossy(bytes));
  }
}

TEST(TextFastPaths, LineFeedsAreCountedAtEveryLengthAndStart) {
  std::mt19937 random(17);
  std::string text(6000, 'x');
  for (char& c : text) c = "ab\n\r\xe4"[random() % 5];
  for (std::size_t start = 0; start < 17; ++start) {
    for (std::size_t length = 0; start + length <= text.size(); length += 1 + length / 7) {
      const std::string_view part = std::string_view(text).substr(start, length);
      ASSERT_EQ(count_line_feeds(part),
                static_cast<std::size_t>(std::count(part.begin(), part.end(), '\n')))
          << start << " " << length;
    }
  }
  // More line feeds in a row than one byte can count.
  EXPECT_EQ(count_line_feeds(std::string(100000, '\n')), 100000u);
  EXPECT_EQ(count_line_feeds(std::string(100000, '\x8a')), 0u);
}

TEST(TextFastPaths, StripViewTrimsFromBothEnds) {
  const std::pair<std::string, std::string> cases[] = {
      {"  x  ", "x"},
      {"\xe3\x80\x80\xe3\x80\x80", ""},
      {"x\xe3\x80\x80", "x"},
      {"x\x80", "x\x80"},         // a stray continuation byte is no white space
      {"\xe3\x80 ", "\xe3\x80"},  // nor is a cut sequence
      {"\xe2\x80\xa8y\xe2\x80\xa9", "y"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip_view(in), out) << in;
}

}  // namespace
}  // namespace zerv::platform
