// The built zerv program with piped answers and a HOME of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>

#include "document_server.h"
#include "keys/credential_veil.h"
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
  const auto setup = zerv({"setup"}, "\n\n" + key + "\n" + svc_.url() + "\nmodel-e2e\n\n");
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
  EXPECT_NE(refused.out.find("Configuration process error: The value of ZERV_LANG is not valid "
                             "UTF-8 and cannot be saved"),
            std::string::npos)
      << refused.out;
  EXPECT_FALSE(std::filesystem::exists(home_.path() / ".config/zerv/config"));

  DocumentServer doc;
  doc.serve(
      nlohmann::ordered_json{{"AI_API_KEY", key}, {"AI_API_URL", svc_.url()}, {"AI_MODEL", "m"}});
  env.env.emplace_back("ZERV_RECOMMENDED_CONFIG_URL", doc.url());
  const auto not_applied = zerv({"recommended-config", "--skip-test"}, "", env);
  EXPECT_EQ(not_applied.exit_code, 1);
  EXPECT_NE(not_applied.err.find("The value of ZERV_LANG is not valid UTF-8"), std::string::npos)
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

}  // namespace
}  // namespace zerv::setup_guide
