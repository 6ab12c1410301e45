// The built zerv program with piped answers and a HOME of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "document_server.h"
#include "keys/credential_veil.h"
#include "support/counting_listener.h"
#include "support/fake_ai_service.h"
#include "support/fixtures.h"

namespace zerv::setup_guide {
namespace {

using testing::FakeAiService;
using testing::TempDir;

class ZervSetup : public ::testing::Test {
 protected:
  platform::ProcessResult zerv(std::vector<std::string> args, std::string input = {},
                               testing::ZervRun extra = {}) {
    extra.args = std::move(args);
    extra.input = std::move(input);
    extra.cwd = work_.path();
    if (std::none_of(extra.env.begin(), extra.env.end(),
                     [](const auto& setting) { return setting.first == "HOME"; })) {
      extra.env.emplace_back("HOME", home_.path().string());
    }
    return testing::run_zerv(extra);
  }
  std::string settings() const { return home_.read(".config/zerv/config"); }
  unsigned mode_of(const std::string& relative) const {
    struct stat st {};
    ::stat((home_.path() / relative).c_str(), &st);
    return st.st_mode & 07777;
  }

  TempDir home_, work_;
  FakeAiService svc_;
};

TEST_F(ZervSetup, SavedSettingsReachTheAiCommandsAndTheEnvironmentWins) {
  const std::string key = "sk-end-to-end-key-98765";
  const auto setup = zerv({"setup"}, "\n" + key + "\n" + svc_.url() + "\nmodel-e2e\n\n");
  ASSERT_EQ(setup.exit_code, 0) << setup.out << setup.err;
  EXPECT_NE(setup.out.find("API Key: sk-end-t...8765"), std::string::npos);
  EXPECT_EQ(setup.out.find(key), std::string::npos);
  const std::string text = settings();
  EXPECT_NE(text.find("\nAI_API_KEY=" + key + "\n"), std::string::npos);
  EXPECT_NE(text.find("\nAI_API_URL=" + svc_.url() + "\n"), std::string::npos);
  EXPECT_TRUE(text.ends_with("\nAI_MODEL=model-e2e\n\n# Language configuration\nZERV_LANG=en\n"));
  EXPECT_EQ(mode_of(".config/zerv/config"), 0600u);
  EXPECT_EQ(mode_of(".config/zerv") & 077, 0u);

  // Another command takes its AI settings from the file...
  const auto chat = zerv({"demo", "chat"});
  ASSERT_EQ(chat.exit_code, 0) << chat.err;
  auto requests = svc_.requests();
  ASSERT_EQ(requests.size(), 2u) << chat.out;
  EXPECT_EQ(requests[1].header("Authorization"), "Bearer " + key);
  EXPECT_EQ(requests[1].json()["model"], "model-e2e");

  // ...unless the environment says otherwise.
  testing::ZervRun env;
  env.env = {{"AI_API_KEY", "sk-from-env"}, {"AI_MODEL", "env-model"}};
  zerv({"demo", "chat"}, "", env);
  requests = svc_.requests();
  ASSERT_EQ(requests.size(), 4u);
  EXPECT_EQ(requests[3].header("Authorization"), "Bearer sk-from-env");
  EXPECT_EQ(requests[3].json()["model"], "env-model");
}

TEST_F(ZervSetup, LanguageSavedInTheSettingsFileAppliesUnlessTheEnvironmentSetsOne) {
  home_.write(".config/zerv/config", "ZERV_LANG=zh\n");
  // work_ is no git repository, so the git command answers at once with a localised line.
  EXPECT_NE(zerv({"git", "history"}).err.find("当前目录不是Git仓库。"), std::string::npos);
  testing::ZervRun english;
  english.env = {{"ZERV_LANG", "en"}};
  EXPECT_NE(zerv({"git", "history"}, "", english)
                .err.find("The current directory is not a Git repository."),
            std::string::npos);
}

TEST_F(ZervSetup, EndOfInputEndsWithStatusOne) {
  const auto run = zerv({"setup"}, "\n\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.out.find("Configuration process error: EOF when reading a line"),
            std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".config/zerv/config"));
}

// A fresh HOME holds no configuration: neither command lists one or offers to update it,
// whatever the language; the first question is the provider catalogue's.
TEST_F(ZervSetup, AFreshHomeIsNotCalledAnExistingConfiguration) {
  for (const char* command : {"setup", "first-run"}) {
    for (const std::optional<std::string>& language :
         {std::optional<std::string>(), std::optional<std::string>("zh")}) {
      testing::ZervRun env;
      env.env = {{"ZERV_LANG", language}};
      const auto run = zerv({command}, "\n", env);
      const std::string label = std::string(command) + " " + language.value_or("unset");
      EXPECT_EQ(run.exit_code, 1) << label;  // the input ends at the key
      for (const char* listing : {"Existing configuration", "发现现有配置", "ZERV_LANG",
                                  "update the configuration", "是否更新配置"}) {
        EXPECT_EQ(run.out.find(listing), std::string::npos) << label << ": " << run.out;
      }
    }
  }
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".config/zerv/config"));
}

TEST_F(ZervSetup, RecommendedConfigAndFirstRun) {
  DocumentServer doc;
  doc.serve(
      nlohmann::ordered_json{{"AI_API_KEY", credential_veil::obfuscate_key("sk-recommended-1")},
                             {"AI_API_URL", svc_.url()},
                             {"AI_MODEL", "rec-model"}});
  testing::ZervRun env;
  env.env = {{"ZERV_RECOMMENDED_CONFIG_URL", doc.url()}};
  const auto applied = zerv({"recommended-config"}, "", env);
  EXPECT_EQ(applied.exit_code, 0) << applied.out;
  EXPECT_NE(settings().find("\nAI_API_KEY=sk-recommended-1\n"), std::string::npos);
  EXPECT_EQ(svc_.requests().size(), 1u);

  EXPECT_EQ(zerv({"recommended-config", "--skip-test"}, "", env).exit_code, 0);
  EXPECT_EQ(svc_.requests().size(), 1u);
  EXPECT_EQ(zerv({"recommended-config", "--now"}, "", env).exit_code, 2);
  doc.serve(std::string("[]"));
  EXPECT_EQ(zerv({"recommended-config"}, "", env).exit_code, 1);

  // First run: its banner, then the dialogue, which finds the stored values and keeps them.
  const auto first = zerv({"first-run"}, "n\n");
  EXPECT_EQ(first.exit_code, 0) << first.out;
  EXPECT_TRUE(first.out.starts_with("ZERV - Quick Setup\n" + std::string(40, '=') +
                                    "\nChecking dependencies...\nDependency check passed.\n\n"
                                    "Starting setup guide...\n"))
      << first.out;
  EXPECT_NE(first.out.find("  AI_MODEL: rec-model\n"), std::string::npos);
  EXPECT_NE(first.out.find("Configuration unchanged."), std::string::npos);
}

TEST_F(ZervSetup, AnUnusableDocumentEndsWithStatusOneAndKeepsTheFile) {
  home_.write(".config/zerv/config", "AI_API_KEY=sk-kept\nAI_API_URL=https://kept/v1\n");
  const nlohmann::ordered_json usable{{"AI_API_KEY", credential_veil::obfuscate_key("sk-new-1")},
                                      {"AI_API_URL", svc_.url()},
                                      {"AI_MODEL", "new-model"}};
  struct Case {
    std::string member;
    nlohmann::ordered_json value;
  };
  const Case cases[] = {
      {"AI_API_URL", ""},
      {"AI_MODEL", 4},
      {"AI_API_KEY", credential_veil::obfuscate_key("sk-new-1\x1b[2J")},
  };
  DocumentServer doc;
  testing::ZervRun env;
  env.env = {{"ZERV_RECOMMENDED_CONFIG_URL", doc.url()}};
  for (const auto& c : cases) {
    nlohmann::ordered_json document = usable;
    document[c.member] = c.value;
    doc.serve(document);
    const auto run = zerv({"recommended-config", "--skip-test"}, "", env);
    EXPECT_EQ(run.exit_code, 1) << c.member;
    EXPECT_NE(run.out.find("Invalid configuration format"), std::string::npos) << run.out;
    EXPECT_EQ(run.out.find('\x1b' + std::string("[2J")), std::string::npos);
    EXPECT_EQ(settings(), "AI_API_KEY=sk-kept\nAI_API_URL=https://kept/v1\n");
  }
  doc.serve(usable);
  EXPECT_EQ(zerv({"recommended-config", "--skip-test"}, "", env).exit_code, 0);
  EXPECT_NE(settings().find("\nAI_MODEL=new-model\n"), std::string::npos);
}

// Bytes that are not UTF-8 in HOME or ZERV_LANG never give a file that the next run
// passes over: the path is written with them replaced, the language is refused.
TEST_F(ZervSetup, InvalidBytesInTheHomeOrTheLanguageNeverLoseTheSettings) {
  const std::string odd_home = (work_.path() / "home-\xff").string();
  testing::ZervRun env;
  env.env = {{"HOME", odd_home}};
  const std::string key = "sk-odd-home-key-12345";
  const auto saved = zerv({"setup"}, "\n\n" + key + "\n" + svc_.url() + "\nodd-model\n\n", env);
  ASSERT_EQ(saved.exit_code, 0) << saved.out << saved.err;
  const auto chat = zerv({"demo", "chat"}, "", env);
  ASSERT_EQ(chat.exit_code, 0) << chat.out << chat.err;
  const auto requests = svc_.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().header("Authorization"), "Bearer " + key);
  EXPECT_EQ(requests.back().json()["model"], "odd-model");

  env.env = {{"ZERV_LANG", "zh\xff"}};
  const auto refused = zerv({"setup"}, "\n\n" + key + "\n" + svc_.url() + "\nodd-model\n\n", env);
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_NE(refused.out.find("Configuration process error: The environment variable "
                             "ZERV_LANG=zh\ufffd cannot be used: The value is not valid UTF-8"),
            std::string::npos)
      << refused.out;
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".config/zerv/config"));

  DocumentServer doc;
  doc.serve(
      nlohmann::ordered_json{{"AI_API_KEY", key}, {"AI_API_URL", svc_.url()}, {"AI_MODEL", "m"}});
  env.env.emplace_back("ZERV_RECOMMENDED_CONFIG_URL", doc.url());
  const auto not_applied = zerv({"recommended-config", "--skip-test"}, "", env);
  EXPECT_EQ(not_applied.exit_code, 1);
  EXPECT_NE(not_applied.err.find("ZERV_LANG=zh\ufffd cannot be used: The value is not valid UTF-8"),
            std::string::npos)
      << not_applied.err;
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".config/zerv/config"));
}

// A settings file whose language line is empty has no language: the dialogue lists "en"
// and saves it.
TEST_F(ZervSetup, AnEmptyLanguageInTheFileCountsAsNone) {
  home_.write(".config/zerv/config", "AI_MODEL=stored-model\nZERV_LANG=\n");
  const auto run = zerv({"setup"}, "\n\nsk-some-key-0000\n" + svc_.url() + "\n\n\n");
  ASSERT_EQ(run.exit_code, 0) << run.out << run.err;
  EXPECT_NE(run.out.find("  AI_MODEL: stored-model\n  ZERV_LANG: en\n"), std::string::npos)
      << run.out;
  EXPECT_TRUE(
      settings().ends_with("\nAI_MODEL=stored-model\n\n# Language configuration\n"
                           "ZERV_LANG=en\n"))
      << settings();
}

// The refusals of a piped `zerv setup`: typed values, a value that .env offers and a
// language from the environment. Each says why, shows nothing raw, and the settings file
// stays byte for byte as it was.
TEST_F(ZervSetup, RefusalsLeaveTheSettingsFileByteIdentical) {
  const std::string stored =
      "# kept as it is\nAI_API_KEY=sk-stored-key-0123456789\nAI_API_URL=https://kept.example/v1\n";
  home_.write(".config/zerv/config", stored);
  work_.write(".env", "AI_MODEL=gpt\x1b]0;owned\x07\n");
  const std::string answers =
      "y\n\n"
      "sk-\x1b[2J-0123456789\nsk-\xff\xfe-abc\n\n"
      "ftp://example.com/v1\njavascript:alert(1)\n127.0.0.1:18731/v1\n\n"
      "gpt\u0085x\n\n"
      "\xffy\n";
  const auto typed = zerv({"setup"}, answers);
  EXPECT_EQ(typed.exit_code, 1);
  const std::string& out = typed.out;
  const std::string control =
      "The value contains a control character (such as a line break or an escape)";
  for (const std::string& expected :
       {"AI_MODEL=gpt\\x1b]0;owned\\x07 from .env is not offered: " + control,
        std::string("Please enter the model name [gpt-3.5-turbo]: "),
        std::string("Configuration process error: EOF when reading a line")}) {
    EXPECT_NE(out.find(expected), std::string::npos) << expected << "\n" << out;
  }
  const auto count = [&](const std::string& text) {
    std::size_t n = 0;
    for (auto at = out.find(text); at != std::string::npos; at = out.find(text, at + 1)) ++n;
    return n;
  };
  EXPECT_EQ(count("\u2717 " + control), 2u);  // the typed key and the typed model
  EXPECT_EQ(count("must start with http:// or https:// and name a host"), 3u);
  EXPECT_EQ(count("The answer is not valid UTF-8 text; please type it again"), 2u);
  EXPECT_EQ(out.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(out.find("\x1b]0;"), std::string::npos);
  EXPECT_EQ(settings(), stored);

  testing::ZervRun env;
  env.env = {{"ZERV_LANG", "zh\x1b[2J"}};
  const auto language = zerv({"setup"}, "y\n\nsk-some-key-0123456789\n\n\n\n", env);
  EXPECT_EQ(language.exit_code, 1);
  EXPECT_NE(
      language.out.find("The environment variable ZERV_LANG=zh\\x1b[2J cannot be used: " + control),
      std::string::npos)
      << language.out;
  EXPECT_EQ(language.out.find("\x1b[2J"), std::string::npos);
  EXPECT_EQ(settings(), stored);
}

// With every proxy variable naming a listener that counts connections, the recommended
// document on 127.0.0.2, its connection test and a chat request to "localhost" all go
// directly: the "proxy" sees nothing.
TEST_F(ZervSetup, RequestsToThisComputerNeverGoThroughAProxy) {
  testing::CountingListener proxy;
  DocumentServer doc("127.0.0.2");
  const std::string ip = "127.0.0.1";
  std::string base = svc_.url();
  base.replace(base.find(ip), ip.size(), "localhost");
  doc.serve(nlohmann::ordered_json{{"AI_API_KEY", credential_veil::obfuscate_key("sk-direct-1")},
                                   {"AI_API_URL", base},
                                   {"AI_MODEL", "direct-model"}});
  testing::ZervRun env;
  env.env = {{"ZERV_RECOMMENDED_CONFIG_URL", doc.url()}};
  for (const char* name : {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
    env.env.emplace_back(name, proxy.url());
  }
  env.env.emplace_back("NO_PROXY", std::nullopt);
  env.env.emplace_back("no_proxy", std::nullopt);
  const auto applied = zerv({"recommended-config"}, "", env);
  ASSERT_EQ(applied.exit_code, 0) << applied.out << applied.err;
  EXPECT_NE(settings().find("\nAI_API_URL=" + base + "\n"), std::string::npos);
  EXPECT_EQ(zerv({"demo", "chat"}, "", env).exit_code, 0);
  EXPECT_EQ(doc.requests(), 1);
  EXPECT_EQ(svc_.requests().size(), 3u);  // the connection test, then the demo's two
  EXPECT_EQ(proxy.connections(), 0);
}

// Without a usable HTTP client library the message says so, not that the address was
// refused; nothing is fetched.
TEST_F(ZervSetup, AMissingHttpLibraryIsNamedAsSuch) {
  testing::ZervRun env;
  env.env = {{"LD_LIBRARY_PATH", ZERV_NO_CURL_DIR},
             {"ZERV_RECOMMENDED_CONFIG_URL", "https://127.0.0.1:9/zerv-config.json"}};
  const auto run = zerv({"recommended-config", "--skip-test"}, "", env);
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(
      run.out.find("Failed to fetch configuration: The HTTP client library (libcurl) cannot be "
                   "loaded"),
      std::string::npos)
      << run.out;
  EXPECT_EQ(run.out.find("Refused address"), std::string::npos);
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".config/zerv/config"));
}

}  // namespace
}  // namespace zerv::setup_guide
