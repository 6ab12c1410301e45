#include <gtest/gtest.h>

#include "guide_fixture.h"
#include "platform/errors.h"
#include "setup/setup_guide.h"

namespace zerv::setup_guide {
namespace {

using GuideConsole = GuideTest;

TEST_F(GuideConsole, StatusLinesAreColourSymbolTextReset) {
  print_success("Saved");
  print_error("Timeout");
  print_warning("Careful\nstill yellow");
  print_info("");
  EXPECT_EQ(output(), success_line("Saved") + error_line("Timeout") +
                          warning_line("Careful\nstill yellow") + info_line(""));
}

TEST_F(GuideConsole, HeaderCentresTheTitleByCharactersWithTheOddBlankBehind) {
  const std::string rule(60, '=');
  const auto banner = [&](const std::string& middle) {
    const std::string open = kMagenta + kBold;
    return "\n" + open + rule + kEnd + "\n" + open + middle + kEnd + "\n" + open + rule + kEnd +
           "\n\n";
  };
  struct Case {
    std::string title;
    std::size_t before, after;
  };
  const std::string chinese =
      "\xe9\x85\x8d\xe7\xbd\xae\xe5\x90\x91\xe5\xaf\xbc\xe9\x85\x8d"
      "\xe7\xbd\xae\xe5\x90\x91\xe5\xaf\xbc\xe9\x85\x8d\xe7\xbd\xae";  // 10
  const Case cases[] = {
      {"", 30, 30},
      {std::string(25, 'a'), 17, 18},
      {std::string(59, 'b'), 0, 1},
      {std::string(60, 'c'), 0, 0},
      {std::string(61, 'd'), 0, 0},
      {chinese, 25, 25},
  };
  for (const auto& c : cases) {
    platform::ScriptedConsole console;
    platform::ConsoleOverride use(console);
    print_header(c.title);
    EXPECT_EQ(console.output(),
              banner(std::string(c.before, ' ') + c.title + std::string(c.after, ' ')))
        << c.title;
  }
}

TEST_F(GuideConsole, MaskShowsEightAndFourCharactersOfLongKeysOnly) {
  EXPECT_EQ(mask_key(""), "***");
  EXPECT_EQ(mask_key("123456789012"), "***");
  EXPECT_EQ(mask_key("1234567890123"), "12345678...0123");
  EXPECT_EQ(mask_key("sk-abcdefghijklmnopq"), "sk-abcde...nopq");
  // Characters, not bytes: 13 Chinese characters.
  std::string key;
  for (int i = 0; i < 13; ++i) key += "\xe5\xaf\x86";
  EXPECT_EQ(mask_key(key), key.substr(0, 24) + "..." + key.substr(27));
}

TEST_F(GuideConsole, GetInputPromptsAndAnswers) {
  const std::string star = kRed + "*" + kEnd;
  struct Case {
    std::optional<std::string> default_value;
    bool required, mask;
    std::vector<std::string> answers;
    std::string prompt;  // between CYAN "Key" and ": " END
    std::optional<std::string> result;
    int refusals;
  };
  const std::string long_key = "sk-1234567890abcdefg";  // 20 characters
  const Case cases[] = {
      {"gpt-4o", true, false, {""}, " [gpt-4o]", "gpt-4o", 0},
      {"gpt-4o", true, false, {"  other  "}, " [gpt-4o]", "other", 0},
      {long_key, true, true, {""}, " [sk-12345...defg]", long_key, 0},
      {"123456789012", true, true, {""}, " [***]", "123456789012", 0},
      {"1234567890123", true, true, {"x"}, " [12345678...0123]", "x", 0},
      {std::nullopt, true, true, {"  "}, star, "  ", 0},  // hidden: as typed
      {std::nullopt, true, true, {" k "}, star, " k ", 0},
      {std::nullopt, true, false, {"  ", "", "v"}, star, "v", 2},  // blanks are empty
      {"", true, false, {"", "v"}, star, "v", 1},                  // empty default is none
      {"", false, false, {" "}, "", std::nullopt, 0},
      {std::nullopt, false, false, {""}, "", std::nullopt, 0},
  };
  for (const auto& c : cases) {
    platform::ScriptedConsole console(c.answers);
    platform::ConsoleOverride use(console);
    EXPECT_EQ(get_input("Key", c.default_value, c.required, c.mask), c.result) << c.prompt;
    const std::string prompt = kCyan + "Key" + c.prompt + ": " + kEnd;
    std::string expected;
    for (int i = 0; i < c.refusals; ++i) {
      expected += prompt + error_line("This field is required, please enter a value");
    }
    expected += prompt;
    if (c.mask) expected += "\n";  // the scripted hidden read ends the line
    EXPECT_EQ(console.output(), expected) << c.prompt;
    EXPECT_EQ(console.reads(), c.answers.size());
  }
}

TEST_F(GuideConsole, ConfirmAcceptsYesAndNoWordsAndAsksAgainOtherwise) {
  struct Case {
    std::string language;
    bool default_value;
    std::vector<std::string> answers;
    bool result;
    int refusals;
  };
  const Case cases[] = {
      {"en", true, {""}, true, 0},
      {"en", false, {"   "}, false, 0},
      {"en", false, {"Y"}, true, 0},
      {"en", false, {" YES "}, true, 0},
      {"en", false, {"Yes"}, true, 0},
      {"en", true, {"N"}, false, 0},
      {"en", true, {"NO"}, false, 0},
      {"en", true, {"ok", "nope", "no"}, false, 2},
      {"en", true, {"\xe6\x98\xaf", "y"}, true, 1},  // the Chinese word is no English answer
      {"zh", false, {"\xe6\x98\xaf"}, true, 0},
      {"zh", true, {"\xe5\x90\xa6"}, false, 0},
  };
  for (const auto& c : cases) {
    lingua::set_language(c.language);
    platform::ScriptedConsole console(c.answers);
    platform::ConsoleOverride use(console);
    EXPECT_EQ(confirm("Save?", c.default_value), c.result) << c.answers.front();
    const std::string prompt = kCyan + "Save?" + (c.default_value ? " [Y/n]: " : " [y/N]: ") + kEnd;
    std::string expected;
    for (int i = 0; i < c.refusals; ++i) expected += prompt + error_line(lingua::t("enter_y_n"));
    EXPECT_EQ(console.output(), expected + prompt);
  }
}

TEST_F(GuideConsole, EndOfInputAndCtrlCReachTheCaller) {
  EXPECT_THROW(get_input("Model", "gpt-4o"), EndOfInput);
  EXPECT_THROW(get_input("Key", "sk-stored-key-123", true, true), EndOfInput);
  EXPECT_THROW(confirm("Save?"), EndOfInput);
  answer({std::string(platform::ScriptedConsole::kInterrupt)});
  EXPECT_THROW(confirm("Save?"), Interrupted);
}

}  // namespace
}  // namespace zerv::setup_guide
