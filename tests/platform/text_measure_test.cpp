/*
 * Checks two text helpers against fixed tables. display_width gives the terminal columns a string
 * takes. float_repr renders a double as its shortest round-trip text, with a decimal point or an
 * exponent.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/text.h"

namespace zerv::platform {
namespace {

TEST(DisplayWidth, CountsWideCharactersAsTwoColumns) {
  // Wide scripts and full-width Latin take two columns per character, so "加载中" is 3 × 2 = 6. "🚀
  // go" is 2 + 1 + 2 = 5.
  const std::pair<std::string, std::size_t> cases[] =
      {
          {"", 0},         {"Loading", 7}, {"加载中", 6}, {"正在生成…", 9},
          {"ｆｕｌｌ", 8}, {"한국어", 6},  {"✓ ok", 4},   {"🚀 go", 5},
          {"é", 1},        {"\xff", 1},  // an invalid byte counts as one column
      };
  for (const auto& [text, width] : cases) EXPECT_EQ(display_width(text), width) << text;
}

TEST(FloatRepr, ShortestRoundTripWithAPointOrExponent) {
  // The cutovers are fixed here: 1e-4 prints as "0.0001" but 2e-05 takes an exponent, and 1e15
  // prints in full while 1e16 becomes "1e+16". The computed product keeps its last digit because
  // it is not exactly 6e-07.
  const std::pair<double, std::string> cases[] = {
      {0.0, "0.0"},
      {-0.0, "-0.0"},
      {1.0, "1.0"},
      {0.1, "0.1"},
      {0.0123, "0.0123"},
      {1e-4, "0.0001"},
      {8.4e-07, "8.4e-07"},
      {2e-05, "2e-05"},
      {30 / 1000.0 * 0.00002, "6.000000000000001e-07"},
      {123456789.0, "123456789.0"},
      {1e15, "1000000000000000.0"},
      {1e16, "1e+16"},
      {1.5e300, "1.5e+300"},
      {-0.25, "-0.25"},
      {1.0 / 3.0, "0.3333333333333333"},
      {std::numeric_limits<double>::infinity(), "inf"},
      {-std::numeric_limits<double>::infinity(), "-inf"},
      {std::nan(""), "nan"},
  };
  for (const auto& [value, text] : cases) EXPECT_EQ(float_repr(value), text) << text;
}

}  // namespace
}  // namespace zerv::platform
