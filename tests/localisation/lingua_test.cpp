/*
 * Tests Lingua, which holds a language and looks texts up by key, and fill, the brace formatter
 * that puts arguments into those texts. A Lingua built without a code takes its language from
 * ZERV_LANG; one built with a code keeps that code. A missing key gives the key back, and a text
 * whose fields cannot all be filled comes back as stored. Text arguments are shown guarded unless
 * wrapped with raw.
 */
#include "localisation/lingua.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace zerv::lingua {
namespace {

using zerv::testing::ScopedEnv;

TEST(Lingua, LanguageFromEnvironment) {
  // Only some spellings give zh: ZH, zh-CN and Zh_Tw do, while zh_cn, zh-tw and a leading blank
  // fall back to en. The match is therefore neither a prefix test nor a plain lowering of case.
  const std::pair<std::optional<std::string>, std::string> cases[] = {
      {std::nullopt, "en"}, {"", "en"},      {"fr", "en"},      {" zh", "en"},
      {"ZH", "zh"},         {"zh-CN", "zh"}, {"Zh_Tw", "zh"},   {"zh_cn", "en"},
      {"zh-tw", "en"},      {"zh", "zh"},    {"Zh-CN", "zh"},   {"ZH_TW", "zh"},
  };
  for (const auto& [value, expected] : cases) {
    ScopedEnv env("ZERV_LANG", value);
    EXPECT_EQ(Lingua().language(), expected) << value.value_or("<unset>");
  }
}

TEST(Lingua, ExplicitCodesAreKeptAsGiven) {
  // An empty code is kept, and its lookups find the English texts.
  EXPECT_EQ(Lingua("").language(), "");
  EXPECT_EQ(Lingua("").t("invalid_menu_choice"), "Invalid choice. Please try again.");
  // zh-cn and ZH find English texts; of these codes only the exact zh reaches the Chinese map.
  EXPECT_EQ(Lingua("zh-cn").t("invalid_menu_choice"), "Invalid choice. Please try again.");
  EXPECT_EQ(Lingua("ZH").t("invalid_menu_choice"), "Invalid choice. Please try again.");
  EXPECT_EQ(Lingua("zh").t("invalid_menu_choice"), "无效选择。请重试。");
}

TEST(Lingua, SetLanguageChangesEveryLaterLookup) {
  set_language("zh");
  EXPECT_EQ(get_language(), "zh");
  EXPECT_EQ(t("invalid_menu_choice"), "无效选择。请重试。");
  // Keys missing from the Chinese map are not looked up in English.
  EXPECT_EQ(t("files"), "files");
  EXPECT_EQ(t("brief_forge_max_files_exceeded", 12), "brief_forge_max_files_exceeded");
  set_language("zh-cn");
  EXPECT_EQ(get_language(), "zh-cn");
  EXPECT_EQ(t("invalid_menu_choice"), "Invalid choice. Please try again.");
  set_language("");
  EXPECT_EQ(get_language(), "");
  // The language set here is shared by later tests, so English is restored.
  set_language("en");
}

TEST(Lingua, Filling) {
  const Lingua en("en");
  struct Case {
    const char* key;
    std::vector<TextArg> positional;
    std::vector<NamedArg> named;
    std::string expected;
  };
  // Filling is all or nothing: one argument for two fields returns the stored text, and extra
  // arguments for a text with no fields are ignored. The message-list text holds braces that form
  // no valid field, so it always comes back as stored.
  const Case cases[] = {
      {"git_copy_diff_success", {42}, {}, "Diff copied to clipboard! (42 lines)"},
      {"git_copy_diff_success", {}, {}, "Diff copied to clipboard! ({} lines)"},
      {"brief_forge_read_file_error", {"a.py"}, {}, "Failed to read file {}: {}"},
      {"brief_forge_read_file_error", {"a.py", "denied"}, {}, "Failed to read file a.py: denied"},
      {"git_history_page_info",
       {},
       {arg("current_page", 2), arg("total_pages", 5), arg("total_commits", 93)},
       "Page 2 of 5 (Total: 93 commits)"},
      {"git_history_page_info",
       {},
       {arg("current_page", 2), arg("total_pages", 5)},
       "Page {current_page} of {total_pages} (Total: {total_commits} commits)"},
      {"invalid_menu_choice", {"x"}, {arg("extra", "y")}, "Invalid choice. Please try again."},
      {"messages_list", {}, {}, "Message list, format: [{\"role\": \"user\", \"content\": \"hello\"}]"},
      {"messages_list", {"x"}, {}, "Message list, format: [{\"role\": \"user\", \"content\": \"hello\"}]"},
      {"no_such_key", {}, {}, "no_such_key"},
      {"no_such_key", {"a", 1}, {arg("n", 2)}, "no_such_key"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(en.t(c.key, c.positional, c.named), c.expected) << c.key;
  }
}

// Text arguments are outside text unless marked raw: the configured keys masked, control
// characters visible, at most 200 characters quoted; numbers and raw text stand as given.
TEST(Lingua, TextArgumentsAreFilledInSafely) {
  // Both configured keys are set so that their values show up masked in the results.
  const ScopedEnv key("AI_API_KEY", "sk-chat-0123456789");
  const ScopedEnv embedding_key("EMBEDDING_API_KEY", "sk-embed-0123456789");
  const Lingua en("en");
  const std::string long_reply = "sk-chat-0123456789" + std::string(300, 'x');
  struct Case {
    std::vector<TextArg> positional;
    std::string expected;
  };
  // The expected texts show the guards. Control bytes in the cases, such as the newline, show as
  // backslash-x escapes and other invisible characters as backslash-u escapes, while a tab stays.
  // A configured key becomes *** even when split by a newline or escaped. A text stops at 200
  // characters without splitting one, so 199 y's and two Chinese characters keep only the first
  // Chinese one.
  const Case cases[] = {
      {{"x/\x1b]52;c;SGk=\x07", "gone"}, "Failed to read file x/\\x1b]52;c;SGk=\\x07: gone"},
      {{"\u202eexe.txt", "bad \xc2\x9b byte\r\nnext\tline"},
       "Failed to read file \\u202eexe.txt: bad \\u009b byte\\x0anext\tline"},
      {{"key sk-chat-0123456789 and s\nk-embed-0123456789", "\\u0073k-chat-0123456789"},
       "Failed to read file key *** and ***: ***"},
      // Masked first, then cut: the key cannot be cut into a piece that shows.
      {{long_reply, 7}, "Failed to read file ***" + std::string(197, 'x') + ": 7"},
      {{std::string(199, 'y') + "\u4e2d\u6587", "z"},
       "Failed to read file " + std::string(199, 'y') + "\u4e2d: z"},
      {{raw("\x1b[92mown\x1b[0m"), raw(std::string(250, 'r'))},
       "Failed to read file \x1b[92mown\x1b[0m: " + std::string(250, 'r')},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(en.t("brief_forge_read_file_error", c.positional), c.expected);
  }
  // Named text arguments are escaped like positional ones, while numbers are not.
  EXPECT_EQ(en.t("git_history_page_info", {},
                 {arg("current_page", 2), arg("total_pages", "\x1b[5"), arg("total_commits", 9)}),
            "Page 2 of \\x1b[5 (Total: 9 commits)");
  // Outside text printed whole, without the text table.
  EXPECT_EQ(shown(long_reply + "\x1b[2J"), "***" + std::string(300, 'x') + "\\x1b[2J");
  // Masking comes before cutting: *** counts as three of the 200 characters, leaving 197 x's.
  EXPECT_EQ(shown_quote(long_reply), "***" + std::string(197, 'x'));
}

TEST(Lingua, BraceRules) {
  const std::vector<TextArg> pos{"a", 7};
  const std::vector<NamedArg> named{arg("n", "N"), arg("k", -5)};
  // A text fills only when every field in it is valid; otherwise the whole text comes back as
  // written. In {k:05}, -5 puts the sign before the zeros, giving -0005. In {:{}}| the second
  // automatic field gives a the width 7, adding six blanks. In {n:{0}^3} the text a becomes the
  // fill character, centring N as aNa.
  const std::pair<std::string, std::string> cases[] = {
      {"{} {}", "a 7"},
      {"{1}{0}{1}", "7a7"},
      {"{n}-{}", "N-a"},
      {"{{}} {}", "{} a"},
      {"}}{{", "}{"},
      {"{} {0}", "{} {0}"},          // automatic and numbered fields mixed
      {"{0} {}", "{0} {}"},
      {"{2}", "{2}"},                // no such positional argument
      {"{} {} {}", "{} {} {}"},      // one too few
      {"a } b", "a } b"},            // single brace
      {"a { b", "a { b"},
      {"{missing}", "{missing}"},
      {"{ n}", "{ n}"},              // blanks make it another name
      {"{n.upper}", "{n.upper}"},    // attributes of a text
      {"{:>4}|{:<3}|{:^5}", "{:>4}|{:<3}|{:^5}"},  // the third field has no argument
      {"{:>4}|{:<3}", "   a|7  "},
      {"{k:05}", "-0005"},
      {"{1:+}", "+7"},
      {"{1:x}{1:#b}", "70b111"},
      {"{0:.0}|{0!r}", "|'a'"},
      {"{0:q}", "{0:q}"},           // malformed specification
      {"{0:+}", "{0:+}"},           // sign on a text
      {"{0!z}", "{0!z}"},
      {"{1!s:x}", "{1!s:x}"},       // a converted number is a text
      {"{1!r:d}", "{1!r:d}"},
      {"{1!s:03}|{1!a:s}", "700|7"},
      {"{:99999999999999999999}", "{:99999999999999999999}"},  // counts past the limit
      {"{:.99999999999999999999}", "{:.99999999999999999999}"},
      {"{1:<03}|{0:>03}|{0:03}", "700|00a|a00"},  // a leading zero fills beside any alignment
      {"{k:08,}|{k:0>8,}|{1:#08_b}", "-000,005|000000-5|0b0_0111"},
      {"{1:,n}", "{1:,n}"},
      {"{:{}}|{n:{k}}|{0:{1}}", "{:{}}|{n:{k}}|{0:{1}}"},  // -5 is no width
      {"{:{}}|", "a      |"},      // fields inside a specification
      {"{0:>{1}}{n:{0}^3}", "      aaNa"},
      {"{:{:{}}}", "{:{:{}}}"},      // two levels deep
      {"{0:{{}}}", "{0:{{}}}"},      // the format text becomes "{}"
      {"{1:c}|{1:e}|{k:.2f}|{1:%}|{1:#g}", "\a|7.000000e+00|-5.00|700.000000%|7.00000"},
      {"{1:+c}", "{1:+c}"},          // a character takes no sign
      {"{١}|{0:٣}|{0:.٠}|", "7|a  ||"},  // digits of any script
      {"{99999999999999999999}", "{99999999999999999999}"},
      {"{k:c}", "{k:c}"},            // no character below zero
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(fill(text, pos, named), expected) << text;
}

// A width or precision past 10,000, written or filled in, makes the field malformed rather
// than filling memory.
TEST(Lingua, HugeWidthsAndPrecisionsLeaveTheTextUnfilled) {
  // 10000 sits exactly at the limit and 10001 just past it, while the second argument is far
  // beyond both, so the cases probe both sides.
  const std::vector<TextArg> pos{"a", 1099511627776LL, 10000, 10001};
  const std::string unfilled[] = {
      "{:99999999999}", "{0:10001}", "{0:.99999999999}", "{0:{1}}",    "{0:.{1}}",
      "{1:{3}}",        "{1:.{3}f}", "{1:,.10001e}",     "{2:010001}",
  };
  for (const auto& text : unfilled) EXPECT_EQ(fill(text + "|{0}", pos, {}), text + "|{0}");
  // At exactly 10000 the width is used: 9999 blanks, then the letter.
  EXPECT_EQ(fill("{0:>{2}}", pos, {}), std::string(9999, ' ') + "a");
  EXPECT_EQ(fill("{2:.10000f}", pos, {}), "10000." + std::string(10000, '0'));
}

TEST(Lingua, NumbersInOtherPresentations) {
  // For 1234567, zero padding to width 12 keeps the commas, giving 01,234,567.0. The c
  // presentation turns the second number into its character, which is padded as one column to
  // width 5.
  const std::pair<std::string, std::string> cases[] = {
      {"{0:012,.1f}", "01,234,567.0"},
      {"{1:>5c}", "    中"},
      {"{0:.3e}|{0:g}|{0:_.0f}", "1.235e+06|1.23457e+06|1_234_567"},
  };
  for (const auto& [text, expected] : cases) EXPECT_EQ(fill(text, {1234567, 0x4e2d}, {}), expected) << text;
}

TEST(Lingua, NamedArgumentCalledKeyIsRefused) {
  // The name key is refused by exception even though the text has no field that would use it.
  EXPECT_THROW(Lingua("en").t("invalid_menu_choice", {}, {arg("key", "x")}), std::invalid_argument);
}

TEST(Lingua, ListEntries) {
  const std::vector<std::string> english{
      "• This will overwrite existing comments in your source files",
      "• Only single-line comments (with specific line numbers) will be injected",
      "• Multi-line comment ranges (like \"1-3\") will be ignored",
      "• This operation is IRREVERSIBLE and may damage your code",
      "• Please backup your code before proceeding"};
  const Lingua en("en");
  EXPECT_EQ(en.t_list("warning_details"), english);
  // get returns the entry as stored, here the list side of its variant; a plain text asked for as
  // a list comes back as a one-item list.
  EXPECT_EQ(std::get<std::vector<std::string>>(en.get("warning_details")), english);
  EXPECT_EQ(en.t_list("invalid_menu_choice"), std::vector<std::string>{"Invalid choice. Please try again."});
}

TEST(Lingua, TableParserRefusesRepeatedKeys) {
  // A key repeated within one language throws, while the same key in two languages is accepted.
  EXPECT_THROW(parse_translations(R"({"en": {"a": "x", "b": "y", "a": "z"}})"), std::runtime_error);
  EXPECT_NO_THROW(parse_translations(R"({"en": {"a": "x"}, "zh": {"a": "y"}})"));
  const auto table = parse_translations(R"({"en": {"b": "1", "a": ["x", "y"]}})");
  // keys keeps the order of the file, b before a, rather than sorted order.
  EXPECT_EQ(table.maps.at("en").keys, (std::vector<std::string>{"b", "a"}));
}

}  // namespace
}  // namespace zerv::lingua
