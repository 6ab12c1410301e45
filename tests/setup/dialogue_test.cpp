#include <gtest/gtest.h>

#include "guide_fixture.h"
#include "platform/errors.h"
#include "setup/setup_guide.h"

namespace zerv::setup_guide {
namespace {

using testing::ScopedEnv;

class Dialogue : public GuideTest {
 protected:
  // The dialogue's end: nothing when it returned, else the status it asked to end with.
  std::optional<int> run(const std::vector<std::string>& answers) {
    answer(answers);
    try {
      main();
    } catch (const ExitRequest& request) {
      return request.status;
    }
    return std::nullopt;
  }

  void store(const std::string& text) { home_.write(".config/zerv/config", text); }
  std::string key_line() const {
    const std::string text = settings_text();
    const auto at = text.find("AI_API_KEY=");
    return text.substr(at, text.find('\n', at) - at);
  }

  static std::string prompt(const std::string& text) { return kCyan + text + kEnd; }
  static std::string interrupt_answer() {
    return std::string(platform::ScriptedConsole::kInterrupt);
  }
};

TEST_F(Dialogue, FirstRunAsksForEverythingAndSaves) {
  const std::string key = "sk-brand-new-key-12345";
  EXPECT_EQ(run({"", key, "", "", ""}), std::nullopt);

  const std::string path = settings_path().string();
  const std::string rule = kMagenta + kBold + std::string(60, '=') + kEnd;
  const auto banner = [&](const std::string& centred) {
    return "\n" + rule + "\n" + kMagenta + kBold + centred + kEnd + "\n" + rule + "\n\n";
  };
  const std::string expected =
      banner(std::string(22, ' ') + "ZERV Setup Guide" + std::string(22, ' ')) +
      info_line("Guide users to configure AI API related environment variables") +
      info_line("Press Ctrl+C at any time to exit the setup guide\n") +
      prompt("Show information about common API providers? [y/N]: ") + "\n" + kBold +
      "Step 1/3: Configure API key" + kEnd + "\n" +
      info_line("Please enter your AI API key (the input is hidden)") +
      prompt("Please enter your API key" + kRed + "*" + kEnd + ": ") + "\n" + "\n" + kBold +
      "Step 2/3: Configure API base URL" + kEnd + "\n" +
      info_line("Please enter API base URL (e.g., https://api.openai.com/v1)") +
      prompt("Please enter the API base URL [https://api.openai.com/v1]: ") + "\n" + kBold +
      "Step 3/3: Configure model name" + kEnd + "\n" +
      info_line("Please enter the name of the model to use") +
      info_line(lingua::t("common_models")) +
      prompt("Please enter the model name [gpt-3.5-turbo]: ") +
      banner(std::string(19, ' ') + "Configuration Summary" + std::string(20, ' ')) +
      "API Key: sk-brand...2345\n"
      "API URL: https://api.openai.com/v1\n"
      "Model Name: gpt-3.5-turbo\n\n" +
      prompt("Save this configuration? [Y/n]: ") + success_line("Configuration saved to: " + path) +
      info_line(lingua::t("personal_config_note")) +
      success_line("\nConfiguration saved! The AI features are ready to use.");
  EXPECT_EQ(output(), expected);
  EXPECT_EQ(output().find(key), std::string::npos) << "the key is never shown whole";

  const std::string text = settings_text();
  EXPECT_NE(text.find("\nAI_API_KEY=" + key + "\n"), std::string::npos);
  EXPECT_NE(text.find("\nAI_API_URL=https://api.openai.com/v1\n"), std::string::npos);
  EXPECT_NE(text.find("\nAI_MODEL=gpt-3.5-turbo\n"), std::string::npos);
  EXPECT_EQ(mode_of(settings_path()), 0600u);
}

// Nothing stored: the language alone, from the environment or the default, is not listed as
// an existing configuration, in either language.
TEST_F(Dialogue, AFreshHomeHasNoExistingConfiguration) {
  for (const std::optional<std::string>& language :
       {std::optional<std::string>(), std::optional<std::string>("zh"),
        std::optional<std::string>("en")}) {
    ScopedEnv lang("ZERV_LANG", language);
    console_ = platform::ScriptedConsole();
    EXPECT_EQ(run({"", interrupt_answer()}), 0);
    const std::string shown = language ? *language : "unset";
    for (const std::string& listing :
         {lingua::Lingua("en").t("existing_config_found"),
          lingua::Lingua("zh").t("existing_config_found"), std::string("ZERV_LANG")}) {
      EXPECT_EQ(output().find(listing), std::string::npos) << shown << ": " << output();
    }
    EXPECT_EQ(console_.reads(), 2u) << shown;  // the catalogue question, then the key
  }
}

TEST_F(Dialogue, StoredValuesAreListedAndCanBeKept) {
  const std::string stored =
      "AI_API_KEY=1234567890123\nAI_API_URL=https://relay/v1\nAI_MODEL=\nZERV_LANG=zh\n";
  store(stored);
  EXPECT_EQ(run({"n"}), std::nullopt);
  const std::string listing = warning_line("Existing configuration found:") +
                              "  AI_API_KEY: 12345678...0123\n"
                              "  AI_API_URL: https://relay/v1\n"
                              "  ZERV_LANG: zh\n"
                              "\n" +
                              prompt("Do you want to update the configuration? [Y/n]: ") +
                              info_line("Configuration unchanged.");
  EXPECT_TRUE(output().ends_with(listing)) << output();
  EXPECT_EQ(settings_text(), stored);
  EXPECT_EQ(console_.reads(), 1u);
}

TEST_F(Dialogue, EmptyAnswersKeepTheStoredValuesAndTheEnvironmentSetsTheLanguage) {
  store(
      "AI_API_KEY=sk-stored-key-0000-9999\nAI_API_URL=https://relay/v1\nAI_MODEL=m1\n"
      "ZERV_LANG=zh\n");
  EXPECT_EQ(run({"y", "", "", "", "", ""}), std::nullopt);
  EXPECT_NE(output().find(prompt("Please enter your API key [sk-store...9999]: ")),
            std::string::npos);
  EXPECT_NE(output().find("API Key: sk-store...9999\nAPI URL: https://relay/v1\nModel Name: m1\n"),
            std::string::npos);
  EXPECT_EQ(key_line(), "AI_API_KEY=sk-stored-key-0000-9999");
  // The language stood only in the file: the save writes the environment's (none: en).
  EXPECT_TRUE(settings_text().ends_with("\nZERV_LANG=en\n"));
}

// A password or a secret query value in the service address never shows: not in the
// listing, the offered default or the summary; the file keeps the address as it is.
TEST_F(Dialogue, CredentialsInTheStoredAddressAreHiddenWhereverItShows) {
  const std::string url = "http://user:PASSWORD123@127.0.0.1:18141/v1?Api_Key=QUERYSECRET77&v=2";
  store("AI_API_KEY=sk-stored-key-0000-9999\nAI_API_URL=" + url + "\nAI_MODEL=m1\n");
  EXPECT_EQ(run({"y", "", "", "", "", ""}), std::nullopt);
  const std::string hidden = "http://***@127.0.0.1:18141/v1?Api_Key=***&v=2";
  EXPECT_NE(output().find("  AI_API_URL: " + hidden + "\n"), std::string::npos) << output();
  EXPECT_NE(output().find("[" + hidden + "]"), std::string::npos) << output();
  EXPECT_NE(output().find("API URL: " + hidden + "\n"), std::string::npos) << output();
  EXPECT_EQ(output().find("PASSWORD123"), std::string::npos) << output();
  EXPECT_EQ(output().find("QUERYSECRET77"), std::string::npos) << output();
  EXPECT_NE(settings_text().find("AI_API_URL=" + url + "\n"), std::string::npos);
}

TEST_F(Dialogue, WithoutAStoredKeyAnEmptyAnswerIsRefused) {
  ScopedEnv empty_language("ZERV_LANG", "");
  EXPECT_EQ(run({"", "", "sk-typed", "https://x/v1", "m", ""}), std::nullopt);
  // Nothing stored at all: no listing, the catalogue question comes first.
  EXPECT_EQ(output().find("Existing configuration"), std::string::npos);
  EXPECT_NE(output().find(error_line("This field is required, please enter a value")),
            std::string::npos);
  EXPECT_NE(output().find("API Key: ***\n"), std::string::npos);
  EXPECT_EQ(key_line(), "AI_API_KEY=sk-typed");
}

// A typed value that could not be saved, or would break the AI commands, is refused with
// its reason and asked for again; so is an answer that is not UTF-8, at every prompt.
TEST_F(Dialogue, TypedValuesThatCannotBeSavedAreAskedForAgain) {
  const std::string control =
      "The value contains a control character (such as a line break or an escape)";
  const std::string no_address =
      "The API base URL must start with http:// or https:// and name a host";
  const std::string not_utf8 = "The answer is not valid UTF-8 text; please type it again\n";
  EXPECT_EQ(run({"",
                 // the key
                 "sk-\x1b[2J-0123456789", std::string("sk-\0-0123456789", 15), "sk-\x7f-abc", "   ",
                 "sk-\xff\xfe-abc", "sk-good-key-0123456789",
                 // the base URL
                 "ftp://example.com/v1", "api.example.com/v1", "127.0.0.1:18731/v1",
                 "javascript:alert(1)", "http://", "https://relay\x0b.example/v1",
                 "https://relay.example/v1",
                 // the model
                 "gpt\u0085x", "gpt\x0cx", "gpt-4o",
                 // the save question
                 "\xffy", "y"}),
            std::nullopt);
  const std::string key_prompt = prompt("Please enter your API key" + kRed + "*" + kEnd + ": ");
  const std::string url_prompt =
      prompt("Please enter the API base URL [https://api.openai.com/v1]: ");
  const std::string model_prompt = prompt("Please enter the model name [gpt-3.5-turbo]: ");
  std::string expected_key, expected_url, expected_model;
  for (int i = 0; i < 3; ++i) expected_key += key_prompt + "\n" + error_line(control);
  expected_key += key_prompt + "\n" + error_line("The value is blank") + key_prompt + "\n" +
                  not_utf8 + key_prompt + "\n";
  for (int i = 0; i < 5; ++i) expected_url += url_prompt + error_line(no_address);
  expected_url += url_prompt + error_line(control) + url_prompt;
  for (int i = 0; i < 2; ++i) expected_model += model_prompt + error_line(control);
  expected_model += model_prompt;
  EXPECT_NE(output().find(expected_key), std::string::npos) << output();
  EXPECT_NE(output().find(expected_url), std::string::npos) << output();
  EXPECT_NE(output().find(expected_model), std::string::npos) << output();
  EXPECT_NE(output().find(prompt("Save this configuration? [Y/n]: ") + not_utf8 +
                          prompt("Save this configuration? [Y/n]: ") +
                          success_line("Configuration saved to: " + settings_path().string())),
            std::string::npos);
  EXPECT_EQ(output().find('\x1b' + std::string("[2J")), std::string::npos);
  EXPECT_EQ(key_line(), "AI_API_KEY=sk-good-key-0123456789");
  EXPECT_NE(settings_text().find("\nAI_API_URL=https://relay.example/v1\n"), std::string::npos);
  EXPECT_NE(settings_text().find("\nAI_MODEL=gpt-4o\n"), std::string::npos);
}

// Stored values that would be refused are not offered: the prompt falls back to the
// built-in default, or to none for the key.
TEST_F(Dialogue, RefusedStoredValuesAreNotOffered) {
  work_.write(".env",
              "AI_API_KEY=sk-\x1b[2J-0123456789\nAI_API_URL=javascript:alert(1)\n"
              "AI_MODEL=gpt\x7f\n");
  EXPECT_EQ(run({"", "", "sk-typed-key-0123456789", "", "", ""}), std::nullopt);
  EXPECT_NE(output().find(error_line("This field is required, please enter a value")),
            std::string::npos);
  EXPECT_NE(output().find(prompt("Please enter the API base URL [https://api.openai.com/v1]: ")),
            std::string::npos);
  EXPECT_NE(output().find(prompt("Please enter the model name [gpt-3.5-turbo]: ")),
            std::string::npos);
  EXPECT_EQ(output().find('\x1b' + std::string("[2J")), std::string::npos);
  EXPECT_NE(settings_text().find("\nAI_MODEL=gpt-3.5-turbo\n"), std::string::npos);
}

// A language from the environment that could not be saved ends the dialogue before the
// first question, and says why.
TEST_F(Dialogue, AnUnsavableEnvironmentLanguageEndsTheDialogueFirst) {
  ScopedEnv lang("ZERV_LANG", "zh\x1b]0;x\x07");
  EXPECT_EQ(run({"", "", "sk-abc"}), 1);
  EXPECT_EQ(console_.reads(), 0u);
  EXPECT_TRUE(output().ends_with(error_line(
      "Configuration process error: The environment variable ZERV_LANG=zh\\x1b]0;x\\x07 cannot "
      "be used: The value contains a control character (such as a line break or an escape)")))
      << output();
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(Dialogue, ProvidersOnRequestAndDecliningTheSaveWritesNothing) {
  EXPECT_EQ(run({"y", "sk-abc", "", "", "n"}), std::nullopt);
  EXPECT_NE(output().find("Detailed provider information"), std::string::npos);
  EXPECT_TRUE(output().ends_with(warning_line("Configuration cancelled.")));
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(Dialogue, CtrlCEndsWithStatusZeroAndErrorsWithStatusOne) {
  const std::string cancel = "\n\n" + kYellow + "Configuration cancelled." + kEnd + "\n";
  const std::string interrupt(platform::ScriptedConsole::kInterrupt);
  EXPECT_EQ(run({"", interrupt}), 0);
  EXPECT_TRUE(output().ends_with(cancel)) << output();

  console_ = platform::ScriptedConsole();
  EXPECT_EQ(run({"", "sk-abc"}), 1);  // input ends at the base URL
  EXPECT_TRUE(
      output().ends_with(prompt("Please enter the API base URL [https://api.openai.com/v1]: ") +
                         error_line("Configuration process error: EOF when reading a line")));
  EXPECT_FALSE(std::filesystem::exists(settings_path()));
}

TEST_F(Dialogue, AFailedSaveEndsWithStatusOneAndNoSuccessLine) {
  std::filesystem::create_directories(settings_path());  // a directory where the file goes
  EXPECT_EQ(run({"", "sk-abc", "", "", ""}), 1);
  const std::string out = output();
  const auto error_at = out.rfind(kRed + "\u2717 Configuration process error: ");
  ASSERT_NE(error_at, std::string::npos);
  EXPECT_NE(out.find(settings_path().string(), error_at), std::string::npos);
  EXPECT_EQ(out.find("Configuration saved"), std::string::npos);
}

TEST_F(Dialogue, LanguageFollowsZervLangAtEveryRun) {
  struct Case {
    std::optional<std::string> value;
    bool chinese;
  };
  const Case cases[] = {
      {"ZH", true},     {"Zh-CN", true}, {"ZH_tw", true},       {"zh-tw", false},
      {"zh_cn", false}, {"fr", false},   {std::nullopt, false},
  };
  for (const auto& c : cases) {
    lingua::set_language(c.chinese ? "en" : "zh");  // replaced by the run
    ScopedEnv lang("ZERV_LANG", c.value);
    console_ = platform::ScriptedConsole({"n"});
    run({});
    EXPECT_EQ(output().find("ZERV Setup Guide") != std::string::npos, !c.chinese)
        << c.value.value_or("<unset>");
    EXPECT_EQ(lingua::get_language(), c.chinese ? "zh" : "en");
  }
}

}  // namespace
}  // namespace zerv::setup_guide
