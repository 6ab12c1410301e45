#include "comments/line_rewrite.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace zerv::remark_planter {
namespace {

TEST(SourceLines, SplitKeepsEachLineEndAndJoinGivesTheBytesBack) {
  struct Case {
    std::string text;
    std::size_t lines;
    std::string translated;
  };
  const Case cases[] = {
      {"", 0, ""},
      {"a", 1, "a"},
      {"a\n", 1, "a\n"},
      {"\n\n", 2, "\n\n"},
      {"a\r\nb\rc\n", 3, "a\nb\nc\n"},
      {"a\r", 1, "a\n"},
      {"a\r\r\nb", 3, "a\n\nb"},
      {"a\vb\fc\u2028d", 1, "a\vb\fc\u2028d"},  // only CR and LF end lines here
  };
  for (const Case& c : cases) {
    const auto lines = split_source_lines(c.text);
    EXPECT_EQ(lines.size(), c.lines) << c.text;
    EXPECT_EQ(join_source_lines(lines), c.text);
    EXPECT_EQ(translated_text(lines), c.translated);
  }
  const auto mixed = split_source_lines("a\r\nb\rc");
  ASSERT_EQ(mixed.size(), 3u);
  EXPECT_EQ(mixed[0].end, "\r\n");
  EXPECT_EQ(mixed[1].end, "\r");
  EXPECT_EQ(mixed[2].end, "");
}

const CommentStyle kHash{"#", "", false};
const CommentStyle kSlashes{"//", "", false};
const CommentStyle kSlashesC{"//", "", true};
const CommentStyle kOcaml{"(*", "*)", false};

TEST(RewriteLine, PlacesTheCommentByTheLinesShape) {
  struct Case {
    const char* name;
    const CommentStyle& style;
    std::string line;
    std::string comment;
    std::string expected;  // "" when refused
  };
  const Case cases[] = {
      {"append after one blank", kHash, "x = 1", "set x", "x = 1 # set x"},
      {"trailing blanks go first", kHash, "x = 1  \t", "set x", "x = 1 # set x"},
      {"trailing Unicode blanks too", kHash, "x = 1\u3000", "set x", "x = 1 # set x"},
      {"replace keeps the blanks before the marker", kHash, "x = 1  # old", "set x",
       "x = 1  # set x"},
      {"replace keeps Unicode blanks before the marker", kHash, "x =\u00a0# old", "new",
       "x =\u00a0# new"},
      {"marker without a blank before gets one", kHash, "x=1# old", "new", "x=1 # new"},
      {"indented comment line keeps its indent", kHash, "    # old", "set x", "    # set x"},
      {"comment at the start of the line", kHash, "# old", "new", "# new"},
      {"blank line becomes the comment alone", kHash, "    ", "set x", "# set x"},
      {"empty line", kHash, "", "set x", "# set x"},
      {"empty comment leaves marker and blank", kHash, "x = 1", "", "x = 1 # "},
      {"first marker wins, even in a string", kSlashes, "u = \"http://x\"; // old", "new",
       "u = \"http: // new"},
      {"another language's marker is not the prefix", kSlashes, "f(); # old", "new",
       "f(); # old // new"},
      {"closed comment appended", kOcaml, "let x = 1", "one", "let x = 1 (* one *)"},
      {"closed comment replaced through its end", kOcaml, "let x = 1 (* old *) in", "one",
       "let x = 1 (* one *) in"},
      {"nested closed comment replaced whole", kOcaml, "(* a (* b *) c *) x", "one", "(* one *) x"},
      {"closed comment on a blank line", kOcaml, "  ", "one", "(* one *)"},
      {"closed comment that does not end on the line", kOcaml, "let x = (* open", "one", ""},
      {"line continued by a backslash", kHash, "x = 1 + \\", "note", ""},
      {"C line continued by a backslash", kSlashesC, "#define X 1 \\", "note", ""},
      {"C comment continued by a backslash", kSlashesC, "x = 1; // old \\", "new", ""},
      {"a backslash ending a comment continues nothing elsewhere", kSlashes, "x; // old \\", "new",
       "x; // new"},
  };
  for (const Case& c : cases) {
    const LineRewrite result = rewrite_line(c.line, c.comment, c.style);
    if (c.expected.empty()) {
      EXPECT_FALSE(result.text) << c.name;
      EXPECT_FALSE(result.refusal.empty()) << c.name;
    } else {
      EXPECT_EQ(result.text.value_or("<refused: " + result.refusal + ">"), c.expected) << c.name;
    }
  }
}

TEST(RewriteLine, RefusesCommentsThatWouldChangeTheCode) {
  const char* line_breaks[] = {"a\nb",
                               "a\rb",
                               "a\vb",
                               "a\fb",
                               "a\x1c"
                               "b",
                               "a\x1e"
                               "b",
                               "a\u0085b",
                               "a\u2028b",
                               "a\u2029b"};
  for (const char* comment : line_breaks) {
    for (const CommentStyle* style : {&kHash, &kSlashesC, &kOcaml}) {
      EXPECT_EQ(refusal_for_comment(comment, *style), "it contains a line break") << comment;
    }
  }
  EXPECT_EQ(refusal_for_comment("a *) let y = 2", kOcaml), "it contains \"*)\"");
  EXPECT_EQ(refusal_for_comment("a (* b", kOcaml), "it contains \"(*\"");
  EXPECT_TRUE(refusal_for_comment("C:\\dir\\", kSlashesC));

  // Harmless texts: other control characters, markers of other styles, a backslash where it
  // continues nothing.
  for (const char* comment : {"a\tb",
                              "a\x1f"
                              "b",
                              "x = 1 */", "C:\\dir\\", "(* a *)"}) {
    EXPECT_EQ(refusal_for_comment(comment, kHash), std::nullopt) << comment;
  }
  EXPECT_EQ(refusal_for_comment("C:\\dir\\x", kSlashesC), std::nullopt);
}

}  // namespace
}  // namespace zerv::remark_planter
