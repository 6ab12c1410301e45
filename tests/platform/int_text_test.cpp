#include "platform/int_text.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>

namespace zerv::platform {
namespace {

// "-" marks a text that is no whole number.
struct Case {
  const char* text;
  const char* expected;  // sign and ASCII digits
};

std::string shown(const std::optional<IntText>& parsed) {
  if (!parsed) return "-";
  return (parsed->negative ? "-" : "") + parsed->digits;
}

TEST(IntText, ReadsWholeNumbersByPythonRules) {
  const Case cases[] = {
      {"12", "12"},
      {" \t12\n ", "12"},
      {"\u00a012\u3000", "12"},  // Unicode white space around the number
      {"\x1c"
       "7\x1f",
       "7"},  // information separators count as white space
      {"+12", "12"},
      {"-12", "-12"},
      {"0012", "12"},
      {"000", "0"},
      {"-0", "0"},
      {"1_2", "12"},
      {"1_000_000", "1000000"},
      {"\uff11\uff12", "12"},         // full-width digits
      {"\u0661\u0662\u0663", "123"},  // Arabic-Indic digits
      {"\u0966\u096f", "9"},          // Devanagari zero and nine
      {"1\u0662", "12"},              // scripts may mix
      {"\U0001D7CE\U0001D7FF", "9"},  // mathematical bold zero, monospace nine
      {"\U0001FBF9", "9"},            // segmented digit nine, the last block
      {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"", "-"},
      {"   ", "-"},
      {"+", "-"},
      {"+ 1", "-"},
      {"1 2", "-"},
      {"3.0", "-"},
      {"3e2", "-"},
      {"0x1f", "-"},
      {"_1", "-"},
      {"1_", "-"},
      {"1__2", "-"},
      {"++1", "-"},
      {"abc", "-"},
      {"\u00b2", "-"},        // superscript two is a digit but not a decimal one
      {"\u2163", "-"},        // Roman numeral four
      {"\u096f\u0970", "-"},  // one past the end of a block
      {"\u180e"
       "1",
       "-"},  // U+180E is no white space
      {"\ufeff"
       "1",
       "-"},  // nor is a byte-order mark
  };
  for (const Case& c : cases) {
    EXPECT_EQ(shown(parse_int_text(c.text)), c.expected) << "text: \"" << c.text << "\"";
  }
}

TEST(IntText, MagnitudeOnlyWhenItFits) {
  EXPECT_EQ(parse_int_text("18446744073709551615")->magnitude(), 18446744073709551615ull);
  EXPECT_EQ(parse_int_text("18446744073709551616")->magnitude(), std::nullopt);
  EXPECT_EQ(parse_int_text("0")->magnitude(), 0u);
}

TEST(IntText, EveryDigitBlockHasTenValues) {
  // Each table zero starts a run of values 0..9 that ends where the next block begins.
  for (char32_t zero : {0x30, 0x660, 0xFF10, 0x1E950, 0x1FBF0}) {
    for (int i = 0; i < 10; ++i) EXPECT_EQ(decimal_digit_value(zero + i), i);
    EXPECT_EQ(decimal_digit_value(zero - 1), std::nullopt);
    EXPECT_EQ(decimal_digit_value(zero + 10), std::nullopt);
  }
}

}  // namespace
}  // namespace zerv::platform
