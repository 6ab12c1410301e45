/*
 * Tests the UTF-8 and text helpers against fixed cases. It covers strict validation and decoding,
 * the error message, lossy decoding, line-end translation before and after decoding, stripping by
 * Python's white-space set, cutting by code points, and both line splitters.
 */
#include "platform/text.h"

#include <gtest/gtest.h>

namespace zerv::platform {
namespace {

TEST(Utf8, StrictDecodingRejectsWhatPythonRejects) {
  struct Case {
    std::string bytes;
    bool valid;
  };
  const Case cases[] = {
      {"plain ascii", true},
      {"\xe4\xb8\xad\xe6\x96\x87", true},           // 中文
      {"\xf0\x9f\x98\x80", true},                   // U+1F600
      {"\xf4\x8f\xbf\xbf", true},                   // U+10FFFF
      {"\xc0\xaf", false},                          // overlong '/'
      {"\xe0\x80\xaf", false},                      // overlong, three bytes
      {"\xed\xa0\x80", false},                      // surrogate U+D800
      {"\xf4\x90\x80\x80", false},                  // above U+10FFFF
      {"\xe4\xb8", false},                          // truncated at the end
      {"\x80", false},                              // lone continuation byte
      {"\xff", false},
      {std::string("nul\0inside", 10), true},
  };
  // is_valid_utf8 and decode_utf8_strict must agree on every case. An embedded NUL is valid UTF-8,
  // which is why that case is built with an explicit length of 10.
  for (const auto& c : cases) {
    EXPECT_EQ(is_valid_utf8(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(decode_utf8_strict(c.bytes).has_value(), c.valid);
  }
}

TEST(Utf8, ErrorNamesTheFirstBadByteAndItsOffset) {
  EXPECT_EQ(utf8_error("plain \xc3\xa9"), std::nullopt);
  // The offset counts bytes, not code points.
  EXPECT_EQ(utf8_error("ab\xff"), "invalid UTF-8 byte 0xff at offset 2");
  // "\xc3\xa9" is one two-byte character, so the cut sequence that follows begins at byte 2.
  EXPECT_EQ(utf8_error("\xc3\xa9\xe2\x82"), "invalid UTF-8 byte 0xe2 at offset 2");
  // A surrogate is reported at its lead byte, because the sequence is only known to be bad once
  // the second byte is seen.
  EXPECT_EQ(utf8_error("\xed\xa0\x80"), "invalid UTF-8 byte 0xed at offset 0");  // surrogate
}

TEST(Utf8, LossyDecodingDropsMaximalInvalidSubparts) {
  // Bad bytes are removed outright, with no replacement character. In "\xe0\x80\x41" the 0x41 is
  // not part of the invalid subpart, so "A" survives.
  const std::pair<std::string, std::string> cases[] = {
      {"\xe0\x80\x41", "A"},
      {"a\xe2\x82z", "az"},
      {"\xff\xfe\xe4\xb8\xad", "\xe4\xb8\xad"},
      {"ok\xed\xa0\x80!", "ok!"},
      {"tail\xf0\x9f\x98", "tail"},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(decode_utf8_lossy(in), out);
}

TEST(Utf8, LineEndsAreTranslatedAfterDecoding) {
  EXPECT_EQ(translate_line_ends("a\r\nb\rc\n"), "a\nb\nc\n");
  // A lone CR followed by a CRLF gives two line ends, not three.
  EXPECT_EQ(translate_line_ends("\r\r\n"), "\n\n");
  // Decoding first: CR, invalid byte, LF is one line end once the byte is gone.
  EXPECT_EQ(read_text_lossy("x\r\xff\ny"), "x\ny");
  EXPECT_FALSE(read_text_strict("x\r\xff\ny").has_value());
  // Strict reading keeps a leading byte-order mark and changes only the line ends.
  EXPECT_EQ(read_text_strict("\xef\xbb\xbfhi\r\n").value(), "\xef\xbb\xbfhi\n");
}

TEST(Text, StripUsesPythonWhitespace) {
  const std::pair<std::string, std::string> cases[] = {
      {"  a b  ", "a b"},
      {"\t\n\v\f\r x \x1c\x1d\x1e\x1f", "x"},
      {"\xe3\x80\x80y\xc2\xa0", "y"},               // U+3000, U+00A0
      {"\xc2\x85z\xe2\x80\xa8", "z"},               // U+0085, U+2028
      {"\xe1\xa0\x8e" "k", "\xe1\xa0\x8e" "k"},     // U+180E is not whitespace
      {"\xef\xbb\xbf" "k", "\xef\xbb\xbf" "k"},     // nor is a byte-order mark
      {"   ", ""},
  };
  for (const auto& [in, out] : cases) EXPECT_EQ(strip(in), out) << in;
  EXPECT_EQ(lstrip("  a  "), "a  ");
  EXPECT_EQ(rstrip("  a  "), "  a");
}

TEST(Text, CodePointLengthsAndCuts) {
  const std::string mixed = "ab\xe4\xb8\xad\xf0\x9f\x98\x80" "c";  // a b 中 😀 c
  // A four-byte emoji counts as one code point, so the five characters give 5 even though the
  // string is 10 bytes.
  EXPECT_EQ(cp_length(mixed), 5u);
  EXPECT_EQ(cp_cut(mixed, 3), "ab\xe4\xb8\xad");
  // cp_substr takes a start and a count, both in code points. A start past the end, as in the
  // next-but-one line, gives an empty string.
  EXPECT_EQ(cp_substr(mixed, 2, 2), "\xe4\xb8\xad\xf0\x9f\x98\x80");
  EXPECT_EQ(cp_substr(mixed, 4), "c");
  EXPECT_EQ(cp_substr(mixed, 9), "");
  EXPECT_EQ(cp_cut(mixed, 100), mixed);
  EXPECT_EQ(to_lower("YeS Q 是"), "yes q 是");
}

TEST(Text, SplitlinesKnowsEveryLineBoundary) {
  using V = std::vector<std::string>;
  EXPECT_EQ(splitlines("a\nb\r\nc\rd"), (V{"a", "b", "c", "d"}));
  // A final line end adds no empty trailing line, while an inner blank line is kept.
  EXPECT_EQ(splitlines("a\n"), (V{"a"}));
  EXPECT_EQ(splitlines("a\n\nb"), (V{"a", "", "b"}));
  EXPECT_EQ(splitlines("x\vy\fz\x1cw\xc2\x85v\xe2\x80\xa8u"), (V{"x", "y", "z", "w", "v", "u"}));
  EXPECT_EQ(splitlines(""), V{});
  // split_lines_lf breaks only at "\n", so "\v" stays inside a line, and it keeps an empty piece
  // after a final line feed.
  EXPECT_EQ(split_lines_lf("a\vb\nc\n"), (V{"a\vb", "c", ""}));
}

}  // namespace
}  // namespace zerv::platform
