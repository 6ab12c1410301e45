#include <gtest/gtest.h>

#include <optional>
#include <string>

#include "platform/json.h"
#include "platform/paths.h"

namespace zerv::platform {
namespace {

TEST(Paths, RelativeTextIsComponentWise) {
  struct Case {
    const char* path;
    const char* base;
    std::optional<std::string> relative;
  };
  const Case cases[] = {
      {"/proj/src/a.py", "/proj", "src/a.py"},    {"/proj/a.py", "/proj/", "a.py"},
      {"/proj//src/./a.py", "/proj", "src/a.py"}, {"/proj", "/proj", "."},
      {"/proj2/a.py", "/proj", std::nullopt},     {"/other/a.py", "/proj", std::nullopt},
      {"src/a.py", "/proj", std::nullopt},        {"/proj/../x.py", "/proj", "../x.py"},
  };
  for (const Case& c : cases) EXPECT_EQ(relative_path_text(c.path, c.base), c.relative) << c.path;
  EXPECT_EQ(normalized_path_text("a//b/./c/"), "a/b/c");
  EXPECT_EQ(normalized_path_text("/"), "/");
  EXPECT_EQ(normalized_path_text("./"), ".");
}

TEST(Paths, SuffixOfTheLastName) {
  struct Case {
    const char* path;
    const char* suffix;
  };
  const Case cases[] = {
      {"src/x.PY", ".PY"},
      {".bashrc", ""},
      {"dir.d/Makefile", ""},
      {"file.", ""},
      {"archive.tar.gz", ".gz"},
      {".hidden.sh", ".sh"},
      {"a/b.rs/", ".rs"},
      {"..", ""},
      {"/", ""},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(name_suffix(file_name_of(c.path)), c.suffix) << c.path;
  }
}

TEST(Paths, BelowMeansStrictlyUnderAWholeComponent) {
  struct Case {
    const char* ancestor;
    const char* relative;
    bool below;
  };
  const Case cases[] = {
      {"a", "a/b", true},        {"a/b", "a/b/c/d", true}, {"", "a", true},
      {"a/b", "a/b", false},     {"a/b", "a/bc", false},   {"a/b", "a", false},
      {"a/b", "x/a/b/c", false}, {"", "", false},          {"a", "b/c", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(is_below(c.ancestor, c.relative), c.below) << c.ancestor << " " << c.relative;
  }
}

TEST(Json, PrettyFormKeepsOrderAndUnicode) {
  nlohmann::ordered_json value = nlohmann::ordered_json::array();
  value.push_back({{"z", "中文 \"q\" \\ \t\x01\x7f"}, {"a", nlohmann::ordered_json::array()}});
  EXPECT_EQ(to_pretty_json(value),
            "[\n  {\n    \"z\": \"中文 \\\"q\\\" \\\\ \\t\\u0001\x7f\",\n    \"a\": []\n  }\n]");
  EXPECT_EQ(to_pretty_json(nlohmann::ordered_json::array()), "[]");
  EXPECT_THROW(to_pretty_json(nlohmann::ordered_json("bad \xff")), JsonError);
}

TEST(Json, StringEscapesMatchTheGeneralWriterAtEveryOffset) {
  // Plain runs are skipped a block of bytes at a time: each character that needs an escape,
  // and the bytes just outside the escaped ranges, at every offset of a run longer than two
  // blocks, alone and next to a second one.
  const std::string run = "abcdefghijklmnopqrstuvwxyz0123456789ABCD中文\x7f";
  for (const char special :
       {'"', '\\', '\x00', '\x01', '\n', '\x1f', '\x20', '\x21', '\x5b', '\x5d', '\x7f'}) {
    for (std::size_t at = 0; at <= run.size(); ++at) {
      if (at < run.size() && (static_cast<unsigned char>(run[at]) & 0xC0) == 0x80) continue;
      for (const std::string& inserted : {std::string(1, special), std::string{special, '\t'}}) {
        std::string text = run;
        text.insert(at, inserted);
        std::string out = "x";
        append_json_string(out, text);
        EXPECT_EQ(out, "x" + nlohmann::ordered_json(text).dump()) << int(special) << " at " << at;
        EXPECT_EQ(json_string_size(text), out.size() - 1) << int(special) << " at " << at;
      }
    }
  }
  std::string only;
  append_json_string(only, std::string("\"\\\x01", 3));
  EXPECT_EQ(only, "\"\\\"\\\\\\u0001\"");
  std::string bad;
  EXPECT_THROW(append_json_string(bad, "abcdefgh\xff"), JsonError);
}

}  // namespace
std::string nested(std::size_t depth, char open = '[', char close = ']') {
  return std::string(depth, open) + std::string(depth, close);
}

TEST(Json, NestingPastTheBoundIsRefusedBeforeParsing) {
  using nlohmann::json;
  struct Case {
    std::string text;
    bool accepted;
  };
  const Case cases[] = {
      {nested(kMaxJsonDepth), true},
      {nested(kMaxJsonDepth + 1), false},
      {nested(kMaxJsonDepth + 1, '{', '}'), false},
      {"{\"files\": [" + nested(100000) + "]}", false},
      // Brackets inside strings, escaped quotes included, are text, not nesting.
      {"[\"" + std::string(2000, '[') + "\\\"" + std::string(2000, '{') + "\"]", true},
      // Siblings do not add up.
      {"[" + nested(kMaxJsonDepth - 1) + "," + nested(kMaxJsonDepth - 1) + "]", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_depth_within_bound(c.text), c.accepted) << c.text.substr(0, 40);
    EXPECT_EQ(parse_outside_json<json>(c.text).is_discarded(), !c.accepted);
    if (c.accepted) {
      EXPECT_NO_THROW(parse_outside_json_or_throw<nlohmann::ordered_json>(c.text));
    } else {
      try {
        parse_outside_json_or_throw<nlohmann::ordered_json>(c.text);
        ADD_FAILURE() << "accepted";
      } catch (const JsonError& error) {
        EXPECT_STREQ(error.what(), "JSON nested deeper than 512 levels");
      }
    }
  }
}

TEST(Json, StringEndStepsOverEscapesOnly) {
  struct Case {
    std::string text;
    std::size_t quote;
    std::size_t end;
  };
  constexpr std::size_t npos = std::string_view::npos;
  const Case cases[] = {
      {R"("")", 0, 2},
      {R"(x "ab" y)", 2, 6},
      {R"("a\"b")", 0, 6},
      {R"("a\\")", 0, 5},
      {R"("a\\\"b")", 0, 8},
      {R"("\\\\" ")", 0, 6},
      // A backslash before the opening quote is not the string's.
      {R"(\"")", 1, 3},
      {R"("a\")", 0, npos},
      {R"("a\)", 0, npos},
      {R"("abc)", 0, npos},
      {"\"" + std::string(100000, '\\') + "\"", 0, 100002},
      {"\"" + std::string(99999, '\\') + "\"", 0, npos},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(json_string_end(c.text, c.quote), c.end) << c.text.substr(0, 40);
  }
}

TEST(Json, ParseErrorsQuoteAtMostTwoHundredCharactersOfTheInput) {
  const struct {
    std::string text;
    std::string expected;
  } cases[] = {
      {"{\"files\": [\"" + std::string(100000, 'x'),
       "[json.exception.parse_error.101] parse error at line 1, column 100013: syntax error "
       "while parsing value - invalid string: missing closing quote; last read: '\"" +
           std::string(199, 'x') + "...'"},
      {"[1, tru]",
       "[json.exception.parse_error.101] parse error at line 1, column 8: syntax error while "
       "parsing value - invalid literal; last read: '1, tru]'"},
  };
  for (const auto& c : cases) {
    try {
      parse_outside_json_or_throw<nlohmann::json>(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const JsonError& error) {
      EXPECT_EQ(error.what(), c.expected);
    }
  }
}

}  // namespace zerv::platform
