/*
 * Checks what show_common_providers writes to the scripted console. The English catalogue is
 * checked line by line: heading, rules, first and last entries, and body lines without colour
 * codes. A Chinese rendering must then keep the same line count, the same addresses and blank
 * lines, and the numbered titles. Output is split on line feeds, so each assertion compares whole
 * lines, colour codes included.
 */
#include <gtest/gtest.h>

#include "guide_fixture.h"
#include "platform/text.h"
#include "setup/setup_guide.h"

namespace zerv::setup_guide {
namespace {

using Providers = GuideTest;

// Splits on LF only; the layout checks below expect the last element to be empty, the piece after
// the final newline.
std::vector<std::string> lines_of(const std::string& text) {
  return platform::split_lines_lf(text);
}

TEST_F(Providers, CatalogueLayout) {
  show_common_providers();
  const auto lines = lines_of(output());
  // A rule is 60 '=' wrapped in cyan and the reset code. Six are expected: one before each of the
  // five entries, plus the closing one.
  const std::string rule = kCyan + std::string(60, '=') + kEnd;

  // Heading, then five entries each opened by an empty line and a rule, then the closing
  // rule and an empty line below it.
  ASSERT_GE(lines.size(), 4u);
  EXPECT_EQ(lines[0], "");
  EXPECT_EQ(lines[1], kBold + "Detailed provider information" + kEnd);
  EXPECT_EQ(std::count(lines.begin(), lines.end(), rule), 6);
  ASSERT_EQ(lines.back(), "");
  EXPECT_EQ(lines[lines.size() - 2], "");
  EXPECT_EQ(lines[lines.size() - 3], rule);

  // Returns the index of the first matching line, or lines.size() when the line is absent, which
  // the ASSERT_LT and EXPECT_LT checks rely on.
  const auto find = [&](const std::string& line) {
    return std::find(lines.begin(), lines.end(), line) - lines.begin();
  };
  const auto title1 = find("  " + kBlue + "1. OpenAI (official)" + kEnd);
  ASSERT_LT(title1, static_cast<long>(lines.size()));
  EXPECT_EQ(lines[title1 - 1], rule);
  EXPECT_EQ(lines[title1 - 2], "");
  // Eleven lines: title, description, blank, endpoint heading and address, blank, features
  // heading, three bullets and the blank that ends the section.
  const std::vector<std::string> first_entry(lines.begin() + title1, lines.begin() + title1 + 11);
  EXPECT_EQ(first_entry, (std::vector<std::string>{
                             "  " + kBlue + "1. OpenAI (official)" + kEnd,
                             "  " + kGreen + lingua::t("openai_description") + kEnd,
                             "",
                             kYellow + "API endpoint:" + kEnd,
                             "     https://api.openai.com/v1",
                             "",
                             kYellow + "Features:" + kEnd,
                             "     \u2022 The reference API format that most tools support",
                             "     \u2022 Strong reasoning and coding",
                             "     \u2022 Function calling and JSON output",
                             "",
                         }));
  // Pins the distance from the context line to the Note heading at seven, so any line added or
  // lost between them fails here.
  EXPECT_EQ(find(kMagenta + "Note:" + kEnd) - find("     " + lingua::t("openai_context")), 7)
      << "context whole, then the models heading and three model lines";

  // Entry 5: a title, no description, the endpoint and note sections with the same text.
  const auto title5 = find("  " + kBlue + "5. Other third-party APIs" + kEnd);
  const std::string refer = "     " + lingua::t("refer_provider_docs_note");
  // Stopping four before the end drops the blank after the note, the closing rule, the empty line
  // below it and the empty piece after the final newline.
  const std::vector<std::string> last_entry(lines.begin() + title5, lines.end() - 4);
  EXPECT_EQ(last_entry, (std::vector<std::string>{
                            "  " + kBlue + "5. Other third-party APIs" + kEnd,
                            "",
                            kYellow + "API endpoint:" + kEnd,
                            refer,
                            "",
                            kMagenta + "Note:" + kEnd,
                            refer,
                        }));

  // Split texts give one line per item: Gemini's context; Azure's models stay one line.
  EXPECT_LT(find("     \u2022 Gemini 1.5 Pro: up to 2M tokens"), static_cast<long>(lines.size()));
  // Azure's models text is searched as one whole line, so it must not have been split into bullets
  // the way Gemini's context is.
  EXPECT_LT(find("     " + lingua::t("azure_models")), static_cast<long>(lines.size()));
  // Endpoint and body lines carry no colour codes.
  for (const auto& line : lines) {
    // The five-space indent marks body lines; titles use two spaces and headings none, so those
    // are not checked here.
    if (line.starts_with("     ")) {
      EXPECT_EQ(line.find('\x1b'), std::string::npos) << line;
    }
  }
}

// Renders the catalogue twice: English into the fixture console, Chinese into a second console
// installed by a scoped override, so the two outputs can be compared line by line.
TEST_F(Providers, ChineseCatalogueKeepsNumbersAddressesAndLayout) {
  show_common_providers();
  const auto english = lines_of(output());
  platform::ScriptedConsole chinese_console;
  {
    platform::ConsoleOverride use(chinese_console);
    // The language switch stays in force after the scope; TearDown resets it to English.
    lingua::set_language("zh");
    show_common_providers();
  }
  const auto chinese = lines_of(chinese_console.output());
  // Equal counts mean the translation adds or removes no line, so index i names the same line in
  // both; only lines with an https address and empty lines must match exactly.
  ASSERT_EQ(chinese.size(), english.size());
  EXPECT_NE(chinese, english);
  for (std::size_t i = 0; i < english.size(); ++i) {
    if (english[i].find("https://") != std::string::npos || english[i].empty()) {
      EXPECT_EQ(chinese[i], english[i]);
    }
  }
  // The fourth title appears verbatim in the Chinese output, so its number and product name are
  // not translated.
  EXPECT_NE(std::find(chinese.begin(), chinese.end(), "  " + kBlue + "4. Google Gemini" + kEnd),
            chinese.end());
}

}  // namespace
}  // namespace zerv::setup_guide
