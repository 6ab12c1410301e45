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
      // A right-to-left override shows as an escape on the screen; kept text keeps it.
      {"file\u202etxt.exe", "file\\u202etxt.exe", "file\u202etxt.exe"},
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

// A text shown as one line keeps none of its line breaks; tabs and visible text stay.
TEST(OutsideText, OneLineShowsEveryLineBreakEscaped) {
  const std::pair<std::string, std::string> cases[] = {
      {"one\ntwo", "one\\x0atwo"},
      {"one\r\ntwo\rthree", "one\\x0atwo\\x0dthree"},
      {"a\u0085b\u2028c\u2029d", "a\\u0085b\\u2028c\\u2029d"},
      {"\x1b[2Ja\tb \u4e2d\u202e", "\\x1b[2Ja\tb \u4e2d\\u202e"},
      {"bad\xff", "bad\uFFFD"},
  };
  for (const auto& [text, shown] : cases) {
    EXPECT_EQ(shown_on_one_line(text), shown) << ::testing::PrintToString(text);
  }
}

TEST(OutsideText, CredentialsInAddressesAreHidden) {
  const std::pair<std::string, std::string> cases[] = {
      {"http://user:PASSWORD123@127.0.0.1:18141/v1", "http://***@127.0.0.1:18141/v1"},
      {"bad http://u:p@h:1/v1?x=1 here", "bad http://***@h:1/v1?x=1 here"},
      {"https://h/v1?api-key=a&TOKEN=b&auth=c&mykeys=d&q=e",
       "https://h/v1?api-key=***&TOKEN=***&auth=***&mykeys=***&q=e"},
      {"'https://h/?X-Amz-Signature=abc'", "'https://h/?X-Amz-Signature=***'"},
      {"https://h/path?token", "https://h/path?token"},  // no value to hide
      {"https://h/a@b?q=1", "https://h/a@b?q=1"},        // "@" in the path: no user
      {"no address, key=value", "no address, key=value"},
  };
  for (const auto& [text, hidden] : cases) {
    EXPECT_EQ(redact_address_credentials(text), hidden) << text;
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

// A service that echoes the key may write each of its characters as a JSON escape, in a
// body that is no JSON at all, or split it with blanks, control or invisible characters.
TEST(OutsideText, SecretsAreMaskedEscapedPerCharacterAndSplit) {
  const std::string key = "sk-Ab12";
  struct Case {
    std::string text;
    std::string masked;
  };
  const Case cases[] = {
      // Per-character "\u" escapes outside any JSON, lower- and upper-case hex, and mixed.
      {R"(bad key \u0073\u006b\u002d\u0041\u0062\u0031\u0032!)", "bad key ***!"},
      {R"(<p>\u0073\u006B\u002D\u0041\u0062\u0031\u0032</p>)", "<p>***</p>"},
      {R"(key=s\u006b-A\u00621\u0032)", "key=***"},
      {R"("sk-\u0041b%31%32")", R"("***")"},
      // Split by a line feed, a tab, ESC, a CR LF, a run of them, or their escapes.
      {"sk-A\nb12 end", "*** end"},
      {"sk-Ab\t12", "***"},
      {"sk\x1b-Ab12", "***"},
      {"s\r\nk-A b\x1b[\x07 12", "s\r\nk-A b\x1b[\x07 12"},  // "[" is no gap
      {"s\r\nk-A  \t\x1b\ab12", "***"},
      {R"(sk-A\nb\u001b12)", "***"},
      {R"(sk-A\x1bb12)", "***"},  // as shown_safely writes ESC
      {"sk-A\u009bb12", "***"},   // C1 CSI
      {"sk-A\u00a0b12", "***"},   // no-break space
      // Not the key: a character missing, another in the gap, a gap at the ends stays.
      {"sk-Ab1", "sk-Ab1"},
      {"sk-A.b12", "sk-A.b12"},
      {" sk-Ab12\n", " ***\n"},
      {R"(\u0073\u006b-Ab13)", R"(\u0073\u006b-Ab13)"},
      // Invisible format characters (category Cf, the soft hyphen, U+034F) split a key as
      // blanks do, as they stand or as escapes.
      {"Invalid API key: s\u200bk\u200b-\u200bA\u200bb\u200b1\u200b2.", "Invalid API key: ***."},
      {R"(Invalid API key: s\u200bk\u200b-A\u200Bb12.)", "Invalid API key: ***."},
      {"s\ufeffk-\u200dAb\u20601\u00ad2", "***"},
      {"sk\u034f-\u200e\u200fA\u061cb\u202e12", "***"},
      {"sk-\u2066\u2069 \u200b\nAb12", "***"},
      {"sk-\U000E0001Ab12", "***"},  // a tag character is Cf too
      // A visible character is no gap.
      {"sk-\u00e9Ab12", "sk-\u00e9Ab12"},
      {"\u200bsk-Ab12\u200b", "\u200b***\u200b"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(mask_secret(c.text, key), c.masked) << ::testing::PrintToString(c.text);
  }
  // A character beyond U+FFFF as a surrogate pair, in either case.
  EXPECT_EQ(mask_secret(R"(k\uD83D\uDE00y and k\ud83d\ude00y)", "k\U0001F600y"), "*** and ***");
}

// Characters that show nothing or a mere blank, class by class: each splits a key as a blank
// does, shows as an escape on the screen and is dropped from a commit message. Their visible
// neighbours do none of that.
TEST(OutsideText, CharactersThatShowNothingSplitKeysShowEscapedAndAreDropped) {
  struct Case {
    const char* what;
    std::string character;
    std::string escape;  // as the screen shows it; empty for a visible character
  };
  const Case cases[] = {
      {"variation selector", "\ufe00", "\\ufe00"},
      {"text presentation selector", "\ufe0e", "\\ufe0e"},
      {"emoji presentation selector", "\ufe0f", "\\ufe0f"},
      {"supplementary variation selector", "\U000E0100", "\\U000e0100"},
      {"last supplementary variation selector", "\U000E01EF", "\\U000e01ef"},
      {"Mongolian selector", "\u180b", "\\u180b"},
      {"Khmer inherent vowel", "\u17b4", "\\u17b4"},
      {"Khmer inherent vowel aa", "\u17b5", "\\u17b5"},
      {"Hangul choseong filler", "\u115f", "\\u115f"},
      {"Hangul jungseong filler", "\u1160", "\\u1160"},
      {"Hangul filler", "\u3164", "\\u3164"},
      {"halfwidth Hangul filler", "\uffa0", "\\uffa0"},
      {"blank Braille pattern", "\u2800", "\\u2800"},
      {"combining grapheme joiner", "\u034f", "\\u034f"},
      {"zero width joiner", "\u200d", "\\u200d"},
      {"right-to-left override", "\u202e", "\\u202e"},
      {"unassigned ignorable", "\u2065", "\\u2065"},
      {"reserved ignorable", "\ufff0", "\\ufff0"},
      {"shorthand format control", "\U0001BCA0", "\\U0001bca0"},
      {"musical format control", "\U0001D173", "\\U0001d173"},
      {"tag", "\U000E0041", "\\U000e0041"},
      {"unassigned tag-plane ignorable", "\U000E0FFF", "\\U000e0fff"},
      {"visible Braille dot", "\u2801", ""},
      {"visible Hangul letter", "\u3165", ""},
      {"visible Khmer vowel", "\u17b6", ""},
      {"visible vertical comma", "\ufe10", ""},
  };
  const std::string key = "sk-abcdef1234567890XYZ";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string split = "key sk-ab" + c.character + "cdef1234567890XYZ.";
    const bool hidden = !c.escape.empty();
    EXPECT_EQ(mask_secret(split, key), hidden ? "key ***." : split);
    EXPECT_EQ(shown_safely("a" + c.character + "b"),
              hidden ? "a" + c.escape + "b" : "a" + c.character + "b");
    EXPECT_EQ(without_hidden_characters("fix: a" + c.character + "b"),
              hidden ? "fix: ab" : "fix: a" + c.character + "b");
  }
}

// A key of any length or content is found in time linear in it and the text, without
// recursion (bench/outside_text_bench.cpp measures the time).
TEST(OutsideText, SecretsOfAnySizeAndContentAreMasked) {
  // A key of 1 MiB, echoed whole and with one character missing.
  const std::string long_key = "sk-" + std::string(1 << 20, 'x');
  EXPECT_EQ(mask_secret("bad " + long_key + "!", long_key), "bad ***!");
  const std::string short_of_one = "bad " + long_key.substr(0, long_key.size() - 1) + "!";
  EXPECT_EQ(mask_secret(short_of_one, long_key), short_of_one);
  // A key of 64 backslashes: each may stand as itself or as "\\", and the text is nearly it.
  const std::string slashes(64, '\\');
  EXPECT_EQ(mask_secret("k=" + slashes + "!", slashes), "k=***!");
  EXPECT_EQ(mask_secret("k=" + slashes + slashes + "!", slashes), "k=***!");  // escaped
  const std::string nearly = std::string(4096, '\\') + "x";
  EXPECT_EQ(mask_secret(nearly, slashes + "y"), nearly);
}

}  // namespace
}  // namespace zerv::platform
