/*
 * Drives first_launch::run with a scripted Machine made of three parts: a presence test for the
 * HTTP client, an install command, and a hand-over to the setup guide, each counted by the
 * FirstLaunch fixture. Output lands in a ScriptedConsole. An ExitRequest thrown to end the process
 * is caught by the fixture's run helper and turned into its status. The tests cover the banner,
 * when the install command runs, how dialogue endings and errors become statuses, and how
 * ZERV_LANG picks the language.
 */
#include "installer/first_launch.h"

#include <gtest/gtest.h>

#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "support/fixtures.h"

namespace zerv::first_launch {
namespace {

using testing::ScopedEnv;

const std::string kBefore =
    "ZERV - Quick Setup\n"
    "========================================\n"
    "Checking dependencies...\n";
const std::string kStarting = "\nStarting setup guide...\n";

class FirstLaunch : public ::testing::Test {
 protected:
  FirstLaunch() : use_(console_) {}
  // The run sets the language for the whole process from ZERV_LANG, so English is put back for
  // later tests.
  void TearDown() override { lingua::set_language("en"); }

  // Runs main with the machine; the status it asked to end with, or nothing.
  std::optional<int> run(const Machine& machine) {
    try {
      first_launch::run(machine);
    } catch (const ExitRequest& request) {
      return request.status;
    }
    return std::nullopt;
  }

  Machine machine(
      std::vector<bool> presence, std::function<void()> setup = [] {}) {
    auto answers = std::make_shared<std::vector<bool>>(std::move(presence));
    return {[this, answers] {
              ++presence_tests_;
              const bool present = answers->front();
              // The last answer is never removed, so a one-item list gives the same answer every
              // time.
              if (answers->size() > 1) answers->erase(answers->begin());
              return present;
            },
            {"touch", marker()},
            [this, setup] {
              ++handovers_;
              setup();
            }};
  }

  // The test install command leaves this file behind.
  std::string marker() const { return (dir_.path() / "installed").string(); }
  bool installed() const { return std::filesystem::exists(marker()); }

  testing::TempDir dir_;
  ScopedEnv lang_{"ZERV_LANG", std::nullopt};
  platform::ScriptedConsole console_;
  platform::ConsoleOverride use_;
  int presence_tests_ = 0, handovers_ = 0;
};

TEST_F(FirstLaunch, ClientPresentHandsOverAfterTheBanner) {
  EXPECT_EQ(run(machine({true})), std::nullopt);
  EXPECT_EQ(console_.output(), kBefore + "Dependency check passed.\n" + kStarting);
  EXPECT_EQ(handovers_, 1);
  EXPECT_FALSE(installed());
  // A second call repeats everything.
  EXPECT_EQ(run(machine({true})), std::nullopt);
  EXPECT_EQ(handovers_, 2);
}

TEST_F(FirstLaunch, ClientMissingRunsTheInstallCommandThenHandsOverIfItWorked) {
  // The client is missing before the install and present after it, so the hand-over goes ahead.
  EXPECT_EQ(run(machine({false, true})), std::nullopt);
  EXPECT_EQ(console_.output(), kBefore + "Installing missing dependencies...\n" + kStarting);
  EXPECT_TRUE(installed());
  EXPECT_EQ(handovers_, 1);

  // Still missing: the hand-over fails with the error line and status 1, no second install.
  console_ = platform::ScriptedConsole();
  // Reset so that the count of two covers only this run: one test before the install and one after
  // it.
  presence_tests_ = 0;
  EXPECT_EQ(run(machine({false, false})), 1);
  EXPECT_EQ(console_.output(),
            kBefore + "Installing missing dependencies...\n" + kStarting +
                "Error running setup guide: the HTTP client (libcurl with HTTPS) is not "
                "available\n");
  EXPECT_EQ(presence_tests_, 2);
  // Still one from the first run, because the setup callback is never reached while the client is
  // missing.
  EXPECT_EQ(handovers_, 1);
}

TEST_F(FirstLaunch, DialogueEndingsPassThroughAndErrorsEndWithStatusOne) {
  EXPECT_EQ(run(machine({true}, [] { throw ExitRequest{0}; })), 0);
  EXPECT_EQ(run(machine({true}, [] { throw ExitRequest{1}; })), 1);
  // An ExitRequest from the dialogue passes its status through without the error line.
  EXPECT_EQ(console_.output().find("Error running"), std::string::npos);

  // Any other exception gives status 1 and the error line, here with nothing after the colon
  // because the message is empty.
  EXPECT_EQ(run(machine({true}, [] { throw std::runtime_error(""); })), 1);
  EXPECT_TRUE(console_.output().ends_with(kStarting + "Error running setup guide: \n"));

  // Interrupted is not caught and reaches the caller.
  EXPECT_THROW(run(machine({true}, [] { throw Interrupted{}; })), Interrupted);
}

TEST_F(FirstLaunch, LanguageComesFromZervLang) {
  struct Case {
    std::optional<std::string> value;
    std::string language;
  };
  const Case cases[] = {{std::nullopt, "en"}, {"", "en"},   {"fr", "en"},    {"zh_cn", "en"},
                        {"zh-tw", "en"},      {"ZH", "zh"}, {"zh-CN", "zh"}, {"ZH_tw", "zh"}};
  for (const auto& c : cases) {
    ScopedEnv lang("ZERV_LANG", c.value);
    console_ = platform::ScriptedConsole();
    run(machine({true}));
    EXPECT_EQ(lingua::get_language(), c.language) << c.value.value_or("<unset>");
    EXPECT_TRUE(console_.output().starts_with("ZERV - Quick Setup\n"));
    // The title is the same text in both languages but the dependency line is translated, so its
    // English words appear only when the language is en.
    EXPECT_EQ(console_.output().find("Checking dependencies") != std::string::npos,
              c.language == "en");
  }
}

TEST_F(FirstLaunch, ThisMachineHasItsHttpClientAndAFixedInstallCommand) {
  const Machine real = this_machine();
  // This runs against the real machine, so the HTTP client must be present where the tests run.
  EXPECT_TRUE(real.http_client_available());
  EXPECT_EQ(real.install_command,
            (std::vector<std::string>{"apt-get", "install", "-y", "libcurl4"}));
}

}  // namespace
}  // namespace zerv::first_launch
