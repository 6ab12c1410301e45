/*
 * Checks decode_text, decode_text_lenient and locale_encoding. decode_text either decodes the
 * whole input or returns nullopt, and an unknown encoding name throws. The lenient form drops the
 * bytes that do not decode and keeps the rest. The locale test changes LC_CTYPE, so it restores
 * the saved setting at the end.
 */
#include "platform/encoding.h"

#include <gtest/gtest.h>

#include <clocale>

namespace zerv::platform {
namespace {

TEST(Encoding, DecodesOrRefusesWholeTexts) {
  struct Case {
    std::string bytes;
    std::string encoding;
    std::optional<std::string> text;
  };
  // Encoding names are accepted in several spellings, such as "UTF-8", "utf-8" and "utf8". Empty
  // input decodes to an empty text, not to nullopt.
  const Case cases[] = {
      {"\xd6\xd0\xce\xc4 ok", "gbk", "中文 ok"},
      {"\xd6\xd0\xce\xc4", "gb2312", "中文"},
      {"caf\xe9\n", "latin1", "café\n"},
      {"caf\xe9\n", "gbk", std::nullopt},  // 0xE9 needs a second byte of 0x40 or more
      {"caf\xe9", "gbk", std::nullopt},    // cut off at the end
      {"caf\xe9", "utf-8", std::nullopt},
      {"caf\xc3\xa9", "UTF-8", "café"},
      {"\xed\xa0\x80", "utf8", std::nullopt},  // a surrogate is not UTF-8
      {"", "gbk", ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(decode_text(c.bytes, c.encoding), c.text) << c.encoding << " " << c.bytes;
  }
}

TEST(Encoding, LenientDecodingDropsWhatDoesNotDecode) {
  // The literal is split in two so that the hex escape ends at \xff. Without the split, the
  // following "b" would be read as part of the escape.
  EXPECT_EQ(decode_text_lenient("a\xff"
                                "b\xd6\xd0",
                                "gbk"),
            "ab中");
  EXPECT_EQ(decode_text_lenient("a\xff"
                                "b\xc3\xa9",
                                "utf-8"),
            "abé");
  EXPECT_THROW(decode_text("x", "no-such-encoding-zz"), std::runtime_error);
}

TEST(Encoding, ThePlainCLocaleCountsAsUtf8) {
  // The name is copied into a std::string before setlocale is called again, because the pointer
  // that call returns may be overwritten.
  const std::string saved = std::setlocale(LC_CTYPE, nullptr);
  std::setlocale(LC_CTYPE, "C");
  EXPECT_EQ(locale_encoding(), "UTF-8");
  // C.UTF-8 may not exist on every system. setlocale then returns null and this check is skipped.
  if (std::setlocale(LC_CTYPE, "C.UTF-8")) {
    EXPECT_EQ(locale_encoding(), "UTF-8");
  }
  std::setlocale(LC_CTYPE, saved.c_str());
}

}  // namespace
}  // namespace zerv::platform
