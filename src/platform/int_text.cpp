/*
 * Turns digit text into numbers. decimal_digit_value finds a code point's digit by binary search
 * over the sorted zeros of the Unicode digit blocks. parse_int_text uses it to rewrite each digit
 * of any script as an ASCII digit after stripping blanks and a sign. magnitude then converts those
 * ASCII digits, refusing values that overflow.
 */
#include "platform/int_text.h"

#include <algorithm>
#include <array>
#include <limits>

#include "platform/text.h"

namespace zerv::platform {
namespace {

// The zero of every block of decimal digits (Unicode 14.0). Each block is ten
// consecutive code points with the values 0 to 9.
constexpr std::array<char32_t, 66> kDigitZeros = {
    0x30,    0x660,   0x6F0,   0x7C0,   0x966,   0x9E6,   0xA66,   0xAE6,   0xB66,   0xBE6,
    0xC66,   0xCE6,   0xD66,   0xDE6,   0xE50,   0xED0,   0xF20,   0x1040,  0x1090,  0x17E0,
    0x1810,  0x1946,  0x19D0,  0x1A80,  0x1A90,  0x1B50,  0x1BB0,  0x1C40,  0x1C50,  0xA620,
    0xA8D0,  0xA900,  0xA9D0,  0xA9F0,  0xAA50,  0xABF0,  0xFF10,  0x104A0, 0x10D30, 0x11066,
    0x110F0, 0x11136, 0x111D0, 0x112F0, 0x11450, 0x114D0, 0x11650, 0x116C0, 0x11730, 0x118E0,
    0x11950, 0x11C50, 0x11D50, 0x11DA0, 0x16A60, 0x16AC0, 0x16B50, 0x1D7CE, 0x1D7D8, 0x1D7E2,
    0x1D7EC, 0x1D7F6, 0x1E140, 0x1E2F0, 0x1E950, 0x1FBF0,
};

}  // namespace

std::optional<int> decimal_digit_value(char32_t code_point) {
  // The last zero at or below the code point; the blocks do not overlap.
  auto after = std::upper_bound(kDigitZeros.begin(), kDigitZeros.end(), code_point);
  // A code point below the first zero (0x30) belongs to no block.
  if (after == kDigitZeros.begin()) return std::nullopt;
  const char32_t offset = code_point - *(after - 1);
  // For example, 0x669 lies 9 past 0x660 and gives 9, while 0x66A lies 10 past and gives nothing.
  if (offset > 9) return std::nullopt;
  return static_cast<int>(offset);
}

std::optional<unsigned long long> IntText::magnitude() const {
  constexpr auto kMax = std::numeric_limits<unsigned long long>::max();
  unsigned long long value = 0;
  for (char c : digits) {
    const unsigned digit = static_cast<unsigned>(c - '0');
    // value * 10 + digit fits exactly when value <= (kMax - digit) / 10, so the check runs before
    // the multiply can wrap.
    if (value > (kMax - digit) / 10) return std::nullopt;
    value = value * 10 + digit;
  }
  return value;
}

std::optional<IntText> parse_int_text(std::string_view text) {
  const std::string trimmed = strip(text);
  std::string_view rest = trimmed;
  IntText result;
  if (!rest.empty() && (rest.front() == '+' || rest.front() == '-')) {
    result.negative = rest.front() == '-';
    rest.remove_prefix(1);
  }
  // Digits, each pair of neighbours joined by at most one underscore.
  bool after_digit = false, after_underscore = false;
  std::size_t pos = 0;
  while (pos < rest.size()) {
    const char32_t cp = next_code_point(rest, pos);
    // An underscore counts only straight after a digit; a leading or doubled one falls through to
    // the digit lookup and fails.
    if (cp == '_' && after_digit) {
      after_digit = false;
      after_underscore = true;
      continue;
    }
    const auto digit = decimal_digit_value(cp);
    if (!digit) return std::nullopt;
    // Leading zeros are dropped, so "007" keeps "7".
    if (*digit != 0 || !result.digits.empty())
      result.digits.push_back(static_cast<char>('0' + *digit));
    after_digit = true;
    after_underscore = false;
  }
  // This rejects empty text, a lone sign and a trailing underscore.
  if (!after_digit || after_underscore) return std::nullopt;
  // Only zeros, as in "-0_0", leave no digits; they become "0" with no sign.
  if (result.digits.empty()) {
    result.digits = "0";
    result.negative = false;
  }
  return result;
}

}  // namespace zerv::platform
