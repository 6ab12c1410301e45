// The built zerv program with piped answers and a HOME of its own.
#include <gtest/gtest.h>
#include <sys/stat.h>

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
    extra.env.emplace_back("HOME", home_.path().string());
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
  EXPECT_NE(zerv({"git", "history"}, "", english).err.find("The current directory is not a Git repository."),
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

}  // namespace
}  // namespace zerv::setup_guide
