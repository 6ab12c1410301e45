/*
 * Tests the line-level pieces of the comment rewrite. These cover splitting source into lines that
 * keep their own endings and placing a comment by appending or by replacing byte ranges. They also
 * cover turning each language's delimiters into comment patterns, the per-line scanner with its
 * block states, the code left on a line once comments are removed, and the refusal of comment text
 * that could change the code. The scanner is checked against RemarkHarvest's extraction on fixed
 * and seeded random texts, so both must agree on each line's one-line comments.
 */
#include "comments/line_rewrite.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "comments/remark_harvest.h"

namespace zerv::remark_planter {
namespace {

TEST(SourceLines, SplitKeepsEachLineEndAndJoinGivesTheBytesBack) {
  struct Case {
    std::string text;
    std::size_t lines;
    std::string translated;
  };
  // CR, LF and CRLF each end a line. "a\r\r\nb" is three lines: "a" ending in CR, an empty line
  // ending in CRLF, and "b" with no end. Empty text has no lines, and a final line without an end
  // still counts. translated_text writes every end as "\n".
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
  // Each line's end field keeps its original ending; the last line's is empty.
  const auto mixed = split_source_lines("a\r\nb\rc");
  ASSERT_EQ(mixed.size(), 3u);
  EXPECT_EQ(mixed[0].end, "\r\n");
  EXPECT_EQ(mixed[1].end, "\r");
  EXPECT_EQ(mixed[2].end, "");
}

// A style is an opening and a closing delimiter; line comments have an empty closing one.
const CommentStyle kHash{"#", ""};
const CommentStyle kSlashes{"//", ""};
const CommentStyle kOcaml{"(*", "*)"};
const ContentRules kC{false, true};
const ContentRules kJava{true, false};

TEST(LineEdits, PlaceTheCommentByTheLinesShape) {
  struct Case {
    const char* name;
    std::string line;
    std::vector<Replacement> replacements;  // none: the comment is appended
    std::string expected;
  };
  const std::string kSetX = "# set x";
  const Case cases[] = {
      {"append after one blank", "x = 1", {}, "x = 1 # set x"},
      {"trailing blanks go first", "x = 1  \t", {}, "x = 1 # set x"},
      {"trailing Unicode blanks too", "x = 1\u3000", {}, "x = 1 # set x"},
      {"blank line becomes the comment alone", "    ", {}, "# set x"},
      {"empty line", "", {}, "# set x"},
      {"replace keeps the blanks before the marker",
       "x = 1  # old",
       {{7, 12, kSetX}},
       "x = 1  # set x"},
      {"replace keeps Unicode blanks before the marker",
       "x =\u00a0# old",
       {{5, 10, kSetX}},
       "x =\u00a0# set x"},
      {"a line comment without a blank before keeps none",
       "x=1# old",
       {{3, 8, kSetX}},
       "x=1# set x"},
      {"a byte-order mark before the comment stays beside it",
       "\xEF\xBB\xBF// old",
       {{6, 9, "new"}},
       "\xEF\xBB\xBF// new"},
      {"blanks after a line comment's text stay", "# old  ", {{2, 5, "new"}}, "# new  "},
      {"indented comment line keeps its indent", "    # old", {{4, 9, kSetX}}, "    # set x"},
      {"a closed comment keeps the code around it",
       "f(/*a*/x);  ",
       {{2, 7, "/* b */"}},
       "f(/* b */x);  "},
      {"a closed comment ending the line keeps what touches it",
       "s = r\"\"\"old\"\"\"",
       {{5, 14, "\"\"\"new\"\"\""}},
       "s = r\"\"\"new\"\"\""},
      {"two comments of one line",
       "let x = 1 (* a *) + 2 (* b *)",
       {{10, 17, "(* one *)"}, {22, 29, "(* two *)"}},
       "let x = 1 (* one *) + 2 (* two *)"},
  };
  // No replacements means append: trailing blanks, Unicode ones too, are dropped, then one space
  // and the comment; a blank line becomes the comment alone.
  for (const Case& c : cases) {
    const std::string result = c.replacements.empty() ? appended_line(c.line, kSetX)
                                                      : replaced_line(c.line, c.replacements);
    EXPECT_EQ(result, c.expected) << c.name;
  }
  // The text is put between the delimiters with one space on each side; empty text still gives the
  // marker and a space.
  EXPECT_EQ(written_comment("one", kOcaml), "(* one *)");
  EXPECT_EQ(written_comment("", kHash), "# ");
}

TEST(CommentPatterns, EveryLanguageReadsAsDelimiters) {
  for (const auto& entry : remark_harvest::RemarkHarvest::COMMENT_PATTERNS) {
    const std::vector<CommentPattern> patterns = comment_patterns_of(entry.language);
    // Each language yields one pattern per delimiter it lists, single-line ones first, as the lua
    // order shows. A language with none, such as "r", yields an empty list.
    EXPECT_EQ(patterns.size(), entry.single_line.size() + entry.multiline.size()) << entry.language;
  }
  const auto lua = comment_patterns_of("lua");
  ASSERT_EQ(lua.size(), 2u);
  EXPECT_EQ(lua[0].style, (CommentStyle{"--", ""}));
  EXPECT_EQ(lua[1].style, (CommentStyle{"--[[", "]]"}));
  EXPECT_TRUE(lua[1].spans_lines);
  EXPECT_EQ(comment_patterns_of("ocaml")[0].style, kOcaml);
  EXPECT_FALSE(comment_patterns_of("ocaml")[0].spans_lines);
  EXPECT_TRUE(comment_patterns_of("r").empty());
}

// The comments the line scanner lists for each line of `text`, as "line:text" items; also
// checks that advancing the states alone agrees with the scan.
std::vector<std::string> listed_by_scanner(const std::string& text, std::string_view language) {
  const std::vector<CommentPattern> patterns = comment_patterns_of(language);
  // The added "\n" gives the last line an ending. Only patterns that span lines keep a state from
  // one line to the next.
  const std::vector<SourceLine> lines = split_source_lines(text + "\n");
  std::vector<const CommentPattern*> blocks;
  for (const CommentPattern& pattern : patterns) {
    if (pattern.spans_lines) blocks.push_back(&pattern);
  }
  std::vector<BlockState> states(blocks.size(), BlockState::kOutside);
  std::vector<std::string> out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::vector<bool> closes_later(blocks.size(), false);
    // A block counts as closing later only if some following line holds its closing delimiter; a
    // block that never closes is not treated as a comment.
    for (std::size_t b = 0; b < blocks.size(); ++b) {
      for (std::size_t j = i + 1; j < lines.size(); ++j) {
        if (lines[j].text.find(blocks[b]->style.close) != std::string::npos) closes_later[b] = true;
      }
    }
    const ScannedLine scanned = scan_line(lines[i].text, patterns, states, closes_later);
    for (const LineComment* comment : listed_comments(scanned, lines[i].text)) {
      out.push_back(std::to_string(i + 1) + ":" +
                    std::string(comment_text(*comment, lines[i].text)));
    }
    // Advancing the states alone must reach the same inside-or-outside result for each block as
    // the full scan. The scan's end states are then carried to the next line.
    std::vector<BlockState> advanced = states;
    advance_states(lines[i].text, patterns, advanced);
    for (std::size_t b = 0; b < states.size(); ++b) {
      EXPECT_EQ(advanced[b] == BlockState::kOutside, scanned.at_end[b] == BlockState::kOutside)
          << text;
    }
    states = scanned.at_end;
  }
  return out;
}

// The one-line comments the extraction finds, per line in its order, as "line:text" items.
std::vector<std::string> listed_by_extraction(const std::string& text, std::string_view language) {
  const auto spans = remark_harvest::RemarkHarvest::extract_comments_from_content(text, language);
  std::vector<std::pair<std::size_t, std::string>> one_line;
  for (const auto& span : spans) {
    // Only spans that start and end on one line are kept, so multi-line extraction results do not
    // enter the comparison.
    if (span.start_line == span.end_line) one_line.emplace_back(span.start_line, span.comment_text);
  }
  // stable_sort orders by line but keeps the extraction's order within a line, which the scanner's
  // listing must match.
  std::stable_sort(one_line.begin(), one_line.end(),
                   [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::string> out;
  for (const auto& [line, comment] : one_line) out.push_back(std::to_string(line) + ":" + comment);
  return out;
}

TEST(ScanLine, ListsEachLinesCommentsAsTheExtractionDoes) {
  // Fixed texts cover markers inside other comments, blocks left open, several comments on one
  // line, triple quotes and a pod block.
  const std::pair<const char*, std::string> fixed[] = {
      {"c", "int x; // a /* b */\n/* see https://example.com */\nint y = /* n */ 5;"},
      {"c", "/* open\n x // y\n */ int z; /**/ /* a */ /* b\n*/"},
      {"lua", "local y = 2 --[[ block note ]]\n--[[ a\nb ]] x --[[c]]"},
      {"php", "$a = 1; // first # second"},
      {"python", R"(x = 1  # see """doc""")"
                 "\n\"\"\"\"\n"
                 R"('''a''' """ b """)"},
      {"ocaml", "let x = 1 (* first *) + 2 (* second *)\n(* open\n*)"},
      {"fsharp", "let x = (* a *) 1 // b\n(* c\n*) (* d *)"},
      {"perl", "my $x = 1;\n=pod\n=cut # c"},
  };
  for (const auto& [language, text] : fixed) {
    EXPECT_EQ(listed_by_scanner(text, language), listed_by_extraction(text, language)) << text;
  }
  // Random texts made of every language's delimiters, letters, blanks and line ends.
  std::mt19937 random(12345);
  for (const auto& entry : remark_harvest::RemarkHarvest::COMMENT_PATTERNS) {
    std::vector<std::string> pieces = {"a", "b", " ", " ", "\n", "=", "*", "/", "-", "#"};
    for (const CommentPattern& pattern : comment_patterns_of(entry.language)) {
      pieces.push_back(pattern.style.open);
      if (!pattern.style.close.empty()) pieces.push_back(pattern.style.close);
    }
    for (int round = 0; round < 300; ++round) {
      std::string text;
      const auto length = random() % 40;
      for (unsigned i = 0; i < length; ++i) text += pieces[random() % pieces.size()];
      EXPECT_EQ(listed_by_scanner(text, entry.language), listed_by_extraction(text, entry.language))
          << entry.language << ": " << text;
    }
  }
}

TEST(CodeOutsideComments, DropsCommentsAndTheBlanksBesideThem) {
  const auto code = [](const std::string& line, std::string_view language) {
    // Every block state starts outside and no later line closes it, so a block opened on this line
    // and left unclosed is not a comment.
    const auto patterns = comment_patterns_of(language);
    std::vector<BlockState> states;
    std::vector<bool> later;
    for (const auto& pattern : patterns) {
      if (pattern.spans_lines) {
        states.push_back(BlockState::kOutside);
        later.push_back(false);
      }
    }
    return code_outside_comments(line, scan_line(line, patterns, states, later));
  };
  // Comments go out with the blanks beside them, and code pieces on both sides of a removed
  // comment are joined by "\n", as in "int x =\n5;".
  const std::tuple<const char*, const char*, std::string> cases[] = {
      {"python", "x = 1  # note  ", "x = 1"},
      {"python", "    # note", ""},
      {"python", "    ", ""},
      {"c", "int x = /* a */ 5; // b", "int x =\n5;"},
      {"c", "f(/*a*/x)", "f(\nx)"},
      {"c", "/* see https: // x", "/* see https:"},  // a block that never closes is no comment
      {"ocaml", "(* a *) + (* b *)", "+"},
  };
  for (const auto& [language, line, expected] : cases) {
    EXPECT_EQ(code(line, language), expected) << line;
  }
}

TEST(RefusalForComment, RefusesTextsThatWouldChangeTheCode) {
  // Each of these counts as a line break for line and block styles alike.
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
    for (const CommentStyle* style : {&kHash, &kSlashes, &kOcaml}) {
      EXPECT_EQ(refusal_for_comment(comment, *style), "it contains a line break") << comment;
    }
  }
  // Control characters other than tab are refused.
  const std::string controls[] = {std::string("a\0b", 3),
                                  "a\x1f"
                                  "b",
                                  "a\x7f", "a\u009b[2J", "\x1b]0;title\x07"};
  for (const std::string& comment : controls) {
    EXPECT_EQ(refusal_for_comment(comment, kHash), "it contains a control character") << comment;
  }
  for (const char* bidi :
       {"\u202a", "\u202b", "\u202c", "\u202d", "\u202e", "\u2066", "\u2067", "\u2068", "\u2069"}) {
    EXPECT_EQ(refusal_for_comment(std::string("a ") + bidi + " b", kHash),
              "it contains a bidirectional control character")
        << bidi;
  }
  // A block style's own delimiters in the text are refused, quoted in the reason.
  EXPECT_EQ(refusal_for_comment("a *) let y = 2", kOcaml), "it contains \"*)\"");
  EXPECT_EQ(refusal_for_comment("a (* b", kOcaml), "it contains \"(*\"");
  EXPECT_TRUE(refusal_for_comment("C:\\dir\\", kSlashes, kC));
  EXPECT_TRUE(refusal_for_comment("why?\?/", kSlashes, kC));
  EXPECT_TRUE(refusal_for_comment("why ?\?/ not", kSlashes, kC));
  // With kJava, Unicode escapes are refused, including ones with extra u letters.
  EXPECT_TRUE(refusal_for_comment("set x \\u000a System.exit(1);", kSlashes, kJava));
  EXPECT_TRUE(refusal_for_comment("a \\uuu0041", kSlashes, kJava));

  // Harmless texts: tabs, markers of other styles, a backslash where it continues nothing,
  // escapes of other languages.
  for (const char* comment : {"a\tb", "x = 1 */", "C:\\dir\\", "(* a *)", "\\u000a", "why?\?/"}) {
    EXPECT_EQ(refusal_for_comment(comment, kHash), std::nullopt) << comment;
  }
  EXPECT_EQ(refusal_for_comment("C:\\dir\\x", kSlashes, kC), std::nullopt);
  EXPECT_EQ(refusal_for_comment("\\u000a", kSlashes, kC), std::nullopt);
  EXPECT_EQ(refusal_for_comment("C:\\dir\\", kSlashes, kJava), std::nullopt);
}

}  // namespace
}  // namespace zerv::remark_planter
