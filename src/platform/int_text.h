// Whole numbers typed as text, read the way Python's int() reads them: white space
// (is_space) around the number, an optional sign, decimal digits of any script and single
// underscores between digits. The digits stay text, so a number of any size survives.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zerv::platform {

// The value of a decimal digit (Unicode category Nd) of any script, or nothing.
std::optional<int> decimal_digit_value(char32_t code_point);

struct IntText {
  bool negative = false;
  // ASCII digits without leading zeros; "0" for zero (which is never negative).
  std::string digits;

  bool is_zero() const { return digits == "0"; }
  // The magnitude when it fits, else nothing.
  std::optional<unsigned long long> magnitude() const;
};

// Parses `text`, or nothing when it is no whole number by those rules (empty, blank, a
// fraction, an exponent, a base prefix, blanks or doubled underscores inside, ...).
std::optional<IntText> parse_int_text(std::string_view text);

}  // namespace zerv::platform
