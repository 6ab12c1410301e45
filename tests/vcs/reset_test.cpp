#include "vcs/git_call.h"
#include "vcs/vcs_fixture.h"
#include "vcs/vcs_tasks.h"

namespace zerv::vcs_tasks {
namespace {

const std::string kWarning =
    "\n" + std::string(60, '=') + "\nWARNING: This will reset all uncommitted changes!\n" +
    std::string(60, '=') + "\nAre you sure you want to reset to the last commit? [y/N]: ";

class Reset : public RepoTest {
 protected:
  Reset() { repo.commit_file("tracked.txt", "committed\n", "the subject"); }
};

TEST_F(Reset, YesAnswersDiscardTrackedChangesAndKeepUntrackedFiles) {
  for (const std::string answer : {"y", "Y", " yes ", "YES", "是"}) {
    platform::ScriptedConsole local({answer, ""});
    platform::ConsoleOverride use(local);
    repo.write("tracked.txt", "edited\n");
    repo.write("staged.txt", "staged\n");
    repo.git({"add", "staged.txt"});
    repo.write("untracked.txt", "keep me\n");

    reset_to_last_commit();

    const std::string head = platform::strip(repo.git({"log", "-1", "--format=%h"}));
    EXPECT_EQ(local.output(), kWarning +
                                  "Successfully reset to the last commit.\n"
                                  "Git output: HEAD is now at " +
                                  head + " the subject\nPress Enter to continue...")
        << answer;
    EXPECT_EQ(repo.read("tracked.txt"), "committed\n") << answer;
    EXPECT_FALSE(std::filesystem::exists(repo.path() / "staged.txt")) << answer;
    EXPECT_EQ(repo.read("untracked.txt"), "keep me\n") << answer;
    EXPECT_EQ(local.reads(), 2u);
  }
}

TEST_F(Reset, OtherAnswersCancelAndLeaveTheTreeAlone) {
  repo.write("tracked.txt", "edited\n");
  for (const std::string answer : {"", "n", "no", "ok", "yess"}) {
    platform::ScriptedConsole local({answer, ""});
    platform::ConsoleOverride use(local);
    reset_to_last_commit();
    EXPECT_EQ(local.output(), kWarning + "Operation cancelled.\nPress Enter to continue...")
        << answer;
    EXPECT_EQ(repo.read("tracked.txt"), "edited\n");
  }
}

TEST_F(Reset, UndecodableOutputDoesNotTurnADoneResetIntoAFailure) {
  // git's report names the subject in Latin-1 bytes.
  repo.git({"commit", "-q", "--allow-empty", "-m", "café au lait"});
  repo.git({"config", "i18n.logOutputEncoding", "ISO-8859-1"});
  repo.write("tracked.txt", "edited\n");
  answers({"y", ""});
  reset_to_last_commit();
  EXPECT_NE(out().find("Successfully reset to the last commit.\nGit output: HEAD is now at "),
            std::string::npos)
      << out();
  EXPECT_NE(out().find(" caf au lait\n"), std::string::npos) << out();
  EXPECT_EQ(repo.read("tracked.txt"), "committed\n");
}

TEST_F(Reset, FailuresAreReportedBeforeThePause) {
  {
    NoGitOnPath no_git;
    answers({"y", ""});
    reset_to_last_commit();
  }
  EXPECT_EQ(out(), kWarning +
                       "Error resetting to last commit: Git command not found. Please ensure Git "
                       "is installed.\nPress Enter to continue...");

  testing::GitRepo unborn;
  testing::ChangeDir there(unborn.path());
  platform::ScriptedConsole local({"y", ""});
  platform::ConsoleOverride use(local);
  reset_to_last_commit();
  EXPECT_TRUE(local.output().starts_with(kWarning + "Error resetting to last commit: fatal: "))
      << local.output();
  EXPECT_TRUE(local.output().ends_with("\n\nPress Enter to continue...")) << local.output();
}

TEST_F(Reset, EndToEnd) {
  repo.write("tracked.txt", "edited\n");
  const auto run =
      testing::run_zerv({.args = {"git", "reset"}, .input = "y\n\n", .cwd = repo.path()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("Successfully reset to the last commit."), std::string::npos) << run.out;
  EXPECT_EQ(repo.read("tracked.txt"), "committed\n");
}

// An answer that is not UTF-8 is neither yes nor no: it is refused and asked again, and its
// bad byte is never dropped to leave a "y".
TEST_F(Reset, AnAnswerThatIsNotUtf8IsAskedAgain) {
  repo.write("tracked.txt", "edited\n");
  const auto run =
      testing::run_zerv({.args = {"git", "reset"}, .input = "\xffy\nn\n\n", .cwd = repo.path()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("[y/N]: The answer is not valid UTF-8 text; please type it again\n"
                         "Are you sure you want to reset to the last commit? [y/N]: "
                         "Operation cancelled."),
            std::string::npos)
      << run.out;
  EXPECT_EQ(repo.read("tracked.txt"), "edited\n");
}

}  // namespace
}  // namespace zerv::vcs_tasks
