// The shortcuts for long ASCII text and for text that needs no change give the same
// results as the byte-by-byte paths.
#include <gtest/gtest.h>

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
  for (const std::string& bytes :
       {std::string("plain text\n"), std::string("crlf\r\nand cr\r"), std::string("bad \xff\r\n"),
        std::string(), std::string("x\r\xff\ny\xe0\x80A\r\xf0\x9f\x98\x80\xff")}) {
    EXPECT_EQ(read_text_lossy_moved(std::string(bytes)), read_text_lossy(bytes));
  }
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
