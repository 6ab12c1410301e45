/*
 * Tests the settings file. parse_settings_text splits raw text into key and value pairs,
 * use_settings_file loads one file into state shared by the whole process, and setting looks a key
 * up, with a set environment variable winning over the file. Because that state outlives a test,
 * every lookup test holds a ForgetSettingsFile and clears the variables it reads.
 */
#include <gtest/gtest.h>

#include "config/config.h"
#include "platform/console.h"
#include "support/fixtures.h"

namespace zerv::config {
namespace {

using testing::ScopedEnv;
using testing::TempDir;

// Forgets the loaded settings file when the test ends.
struct ForgetSettingsFile {
  // Loading a path that does not exist empties the shared settings, as the missing-file step
  // further down shows.
  ~ForgetSettingsFile() { use_settings_file("/nonexistent/zerv/config"); }
};

TEST(SettingsText, LinesFollowTheKeyValueRules) {
  // The expected pairs give the rules: blank, comment and equals-free lines are dropped, key and
  // value are trimmed, and the first equals sign splits. An empty key or value is kept, quotes,
  // export and a trailing hash stay as text, and a lone CR ends a line too.
  const auto lines = parse_settings_text(
      "# comment\n"
      "  KEY_A =  value with = signs  \r\n"
      "\n"
      "no equals sign\r"
      "EMPTY=\n"
      "=no key\n"
      "export QUOTED=\"q\" # trailing\n");
  std::vector<std::string> got;
  for (const auto& [key, value] : lines) got.push_back(key + "|" + value);
  EXPECT_EQ(got, (std::vector<std::string>{"KEY_A|value with = signs", "EMPTY|", "|no key",
                                           "export QUOTED|\"q\" # trailing"}));
  // Bytes before the first key are not stripped and become part of the key.
  EXPECT_EQ(parse_settings_text("\xef\xbb\xbf"
                                "A=1")
                .at(0)
                .key,
            "\xef\xbb\xbf"
            "A");
}

TEST(SettingsText, ALineThatIsNotUtf8CostsOnlyThatLine) {
  struct Case {
    std::string bytes;
    std::string lines;
  };
  // Each expected string lists the pairs that survive: a line that is not valid UTF-8 is dropped
  // alone, whatever line ending follows it.
  const Case cases[] = {
      {"A=1\n\xff\n", "A|1;"},
      {"A=1\nB=caf\xe9\nC=3\n", "A|1;C|3;"},
      {"A=\xc3\xa9\r\xc3\nC=3", "A|\xc3\xa9;C|3;"},  // a cut sequence, CR line ends
      {"\xff\r\nB=2", "B|2;"},
      {"A=\xed\xa0\x80\n", ""},  // an encoded surrogate
  };
  for (const auto& c : cases) {
    std::string got;
    for (const auto& [key, value] : parse_settings_text(c.bytes)) got += key + "|" + value + ";";
    EXPECT_EQ(got, c.lines) << c.bytes;
  }
}

TEST(SettingsFileLookup, FileFillsTheAiSettingsAndTheEnvironmentWins) {
  ForgetSettingsFile forget;
  TempDir dir;
  const auto path = dir.write("config",
                              "AI_API_KEY=sk-from-file\n"
                              "AI_API_URL=http://file/v1\n"
                              "AI_MODEL=old\nAI_MODEL=file-model\n"
                              "ZERV_LANG=zh\n"
                              "DEFAULT_MODEL=not-from-the-file\n");
  // The URL is set in the environment and so hides the file's value; the other variables are
  // unset, so the file fills them.
  ScopedEnv key("AI_API_KEY", std::nullopt), url("AI_API_URL", "http://env/v1");
  ScopedEnv model("AI_MODEL", std::nullopt), default_model("DEFAULT_MODEL", std::nullopt);
  ScopedEnv lang("ZERV_LANG", std::nullopt);
  use_settings_file(path);
  EXPECT_EQ(setting("AI_API_KEY"), "sk-from-file");
  EXPECT_EQ(Config::AI_API_KEY(), "sk-from-file");
  EXPECT_EQ(setting("AI_API_URL"), "http://env/v1");
  EXPECT_EQ(setting("AI_MODEL"), "file-model");
  EXPECT_EQ(setting("ZERV_LANG"), "zh");
  // Config reads the AI key through the file but not the default model, whose value in the file is
  // ignored in favour of the built-in default.
  EXPECT_EQ(Config::DEFAULT_MODEL(), "gpt-3.5-turbo");
  {
    ScopedEnv set_but_empty("AI_MODEL", "");
    EXPECT_EQ(setting("AI_MODEL"), "");
  }
  // Loading another (here missing) file replaces what was loaded.
  use_settings_file(dir.path() / "missing");
  EXPECT_EQ(setting("AI_API_KEY"), std::nullopt);
}

TEST(SettingsFileLookup, UnusableFilesLoadNothing) {
  ForgetSettingsFile forget;
  TempDir dir;
  ScopedEnv key("AI_API_KEY", std::nullopt);
  // A file whose only line is not UTF-8 and an empty file both load no settings.
  for (const auto& content : {std::string("\xff\n"), std::string()}) {
    use_settings_file(dir.write("config", content));
    EXPECT_EQ(setting("AI_API_KEY"), std::nullopt);
  }
  use_settings_file(dir.path());  // a directory
  EXPECT_EQ(setting("AI_API_KEY"), std::nullopt);
}

TEST(SettingsFileLookup, ABadLineKeepsTheRestAndAnEmptyLanguageIsNone) {
  ForgetSettingsFile forget;
  TempDir dir;
  ScopedEnv key("AI_API_KEY", std::nullopt), model("AI_MODEL", std::nullopt);
  ScopedEnv lang("ZERV_LANG", std::nullopt);
  use_settings_file(dir.write("config",
                              "# Configuration file location: /home/caf\xe9/.config/zerv/config\n"
                              "AI_API_KEY=sk-kept\n"
                              "AI_MODEL=bad-\xff\n"
                              "ZERV_LANG=zh\n"
                              "ZERV_LANG=\n"));
  EXPECT_EQ(setting("AI_API_KEY"), "sk-kept");
  // Only the line with bad bytes is lost; the comment line above it, also not UTF-8, does not stop
  // AI_API_KEY from loading.
  EXPECT_EQ(setting("AI_MODEL"), std::nullopt);
  // The later, empty line wins, and empty means no language at all.
  EXPECT_EQ(setting("ZERV_LANG"), std::nullopt);
}

// A settings file far larger than any real one is not read at all: one line on standard
// error says so, and the settings are those of no file.
TEST(SettingsFileLookup, AnOversizedFileIsNotRead) {
  ForgetSettingsFile forget;
  TempDir dir;
  ScopedEnv model("AI_MODEL", std::nullopt);
  platform::ScriptedConsole console;
  platform::ConsoleOverride use(console);
  std::string big = "AI_MODEL=from-big-file\n";
  // Padding with newlines to one byte past 1 << 20 adds only blank lines, so only the size crosses
  // the limit.
  big.resize((1 << 20) + 1, '\n');
  const auto path = dir.write("config", big);
  use_settings_file(path);
  EXPECT_EQ(setting("AI_MODEL"), std::nullopt);
  EXPECT_EQ(console.error_output(),
            path.string() + " is larger than 1048576 bytes and was not read\n");
  EXPECT_EQ(console.output(), "");

  // At exactly the limit the file is read, and standard error gets nothing more.
  big.resize(1 << 20);
  dir.write("config", big);
  use_settings_file(path);
  EXPECT_EQ(setting("AI_MODEL"), "from-big-file");
  EXPECT_EQ(console.error_output(),
            path.string() + " is larger than 1048576 bytes and was not read\n");  // no new line
}

TEST(SettingsFileLookup, PathLiesInTheHomeDirectory) {
  ScopedEnv home("HOME", "/home/someone");
  EXPECT_EQ(user_config_path(), "/home/someone/.config/zerv/config");
  // An empty HOME is not used as the base, yet the path stays absolute and still ends in config.
  ScopedEnv no_home("HOME", "");
  EXPECT_TRUE(user_config_path().is_absolute());  // the account's entry
  EXPECT_EQ(user_config_path().filename(), "config");
}

}  // namespace
}  // namespace zerv::config
