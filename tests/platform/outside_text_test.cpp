#include "platform/outside_text.h"

#include <gtest/gtest.h>

#include "platform/text.h"

namespace zerv::platform {
namespace {

TEST(OutsideText, ControlCharactersAreShownAsEscapesOrDropped) {
  struct Case {
    std::string text;
    std::string shown;
    std::string kept;
  };
  const Case cases[] = {
      {"plain text, 中文 and \ttabs\nlines", "plain text, 中文 and \ttabs\nlines",
       "plain text, 中文 and \ttabs\nlines"},
      // A window title, a bell and a cleared screen.
      {"\x1b]0;PWNED\x07\x1b[2J", "\\x1b]0;PWNED\\x07\\x1b[2J", "]0;PWNED[2J"},
      // A line that moves the cursor up and erases what came before.
      {"chore: add backdoor\x1b[1A\x1b[2K\r\x1b[2Kfix: typo",
       "chore: add backdoor\\x1b[1A\\x1b[2K\\x0d\\x1b[2Kfix: typo",
       "chore: add backdoor[1A[2K[2Kfix: typo"},
      {"one\r\ntwo\r\n", "one\ntwo\n", "one\ntwo\n"},
      {"over\rwrite", "over\\x0dwrite", "overwrite"},
      {"\r\r\n", "\\x0d\n", "\n"},
      {std::string("nul\0del\x7f", 8), "nul\\x00del\\x7f", "nuldel"},
      {"\x0b\x0c\x1c", "\\x0b\\x0c\\x1c", ""},
      // C1 controls: the one-character CSI and OSC; U+00A0 is no control.
      {"\u009b2J\u009d0;t\u00a0", "\\u009b2J\\u009d0;t\u00a0", "2J0;t\u00a0"},
      // A byte that is not UTF-8 cannot start a sequence of its own.
      {"a\x9b"
       "b\xff",
       "a\uFFFDb\uFFFD", "a\uFFFDb\uFFFD"},
      {"", "", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shown_safely(c.text), c.shown) << ::testing::PrintToString(c.text);
    EXPECT_EQ(without_control_characters(c.text), c.kept) << ::testing::PrintToString(c.text);
  }
}

TEST(OutsideText, ControlCodePointsAreC0DelAndC1) {
  struct Case {
    char32_t code_point;
    bool control;
  };
  const Case cases[] = {
      {0x00, true}, {'\t', true}, {'\n', true}, {0x1F, true},  {0x20, false},   {0x7E, false},
      {0x7F, true}, {0x80, true}, {0x9F, true}, {0xA0, false}, {0x2028, false}, {0xFFFD, false},
  };
  for (const auto& c : cases) {
    const auto code = static_cast<unsigned>(c.code_point);
    EXPECT_EQ(is_control_code_point(c.code_point), c.control) << code;
    std::string text = "a";
    append_utf8(text, c.code_point);
    text += "b";
    EXPECT_EQ(has_control_code_point(text), c.control) << code;
  }
}

TEST(OutsideText, BytesThatAreNotUtf8HoldNoControlCodePoint) {
  // Read alone, 0x9F and 0x85 would be C1 controls; they decode to U+FFFD instead.
  for (const std::string_view text : {"", "\x9f", "a\x85", "\xc2", "\xe2\x80", "\xff\xfe"}) {
    EXPECT_FALSE(has_control_code_point(text)) << ::testing::PrintToString(std::string(text));
  }
  EXPECT_TRUE(has_control_code_point("\xff\x1b"));
}

TEST(OutsideText, SecretsAreMaskedInEveryFormTheyTake) {
  struct Case {
    std::string secret;
    std::string text;
    std::string masked;
  };
  const Case cases[] = {
      {"sk-TESTKEY-123", "Incorrect key sk-TESTKEY-123, sk-TESTKEY-123!",
       "Incorrect key ***, ***!"},
      // Blanks inside the key: masked whole, before anything squeezes them.
      {"sk-aaaa  bbbb  cccc-5555", "key: sk-aaaa  bbbb  cccc-5555.", "key: ***."},
      // JSON-escaped, as a body echoes it; also with "\/" and with "\u" for non-ASCII.
      {R"(sk-a\b"c/d)", R"({"key":"sk-a\\b\"c/d"})", R"({"key":"***"})"},
      {"sk-a/b", R"(echo "sk-a\/b")", R"(echo "***")"},
      {"sk-ключ", R"("sk-\u043a\u043b\u044e\u0447" and sk-ключ)", R"("***" and ***)"},
      // Percent-encoded, as a query string echoes it.
      {"sk-a+b/c d", "?key=sk-a%2Bb%2Fc%20d&k=sk-a%2bb%2fc%20d&f=sk-a%2Bb%2Fc+d",
       "?key=***&k=***&f=***"},
      // Short keys are masked too.
      {"abc", "abc-abcabc", "***-******"},
      {"k", "key", "***ey"},
      {"", "nothing to mask", "nothing to mask"},
  };
  for (const auto& c : cases) EXPECT_EQ(mask_secret(c.text, c.secret), c.masked) << c.text;
}

}  // namespace
}  // namespace zerv::platform
