#include <filesystem>

#include "platform/errors.h"
#include "vcs/git_call.h"
#include "vcs/vcs_fixture.h"
#include "vcs/vcs_tasks.h"

namespace zerv::vcs_tasks {
namespace {

using platform::ScriptedConsole;

const std::string kDashes(80, '-');

struct Page {
  std::string info;                // the "Page x of y" line
  std::vector<std::string> lines;  // the log lines between the rules
};

// The pages as drawn, in order.
std::vector<Page> pages_in(const std::string& output) {
  std::vector<Page> pages;
  const auto lines = platform::split_lines_lf(output);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (lines[i] != "Git Commit History") continue;
    Page page;
    page.info = lines[i + 2];
    std::size_t j = i + 4;  // after the info line and its rule
    while (j < lines.size() && lines[j] != kDashes) page.lines.push_back(lines[j++]);
    pages.push_back(page);
  }
  return pages;
}

class History : public RepoTest {
 protected:
  void make_commits(int count) {
    for (int i = 1; i <= count; ++i) {
      repo.git({"commit", "-q", "--allow-empty", "-m", "subject " + std::to_string(100 + i)});
    }
  }
  // The abbreviated hashes newest first, as `git rev-list` orders them.
  std::vector<std::string> short_hashes() const {
    std::vector<std::string> hashes;
    for (const auto& full :
         platform::split_lines_lf(platform::strip(repo.git({"rev-list", "HEAD"})))) {
      hashes.push_back(platform::strip(repo.git({"rev-parse", "--short", full})));
    }
    return hashes;
  }
};

TEST_F(History, PagesHoldTheRightCommitsAndTheCommandsMoveBetweenThem) {
  make_commits(25);
  // n, " N ", n on the last page, p, p, p on the first page, an unknown command, q.
  answers({"n", " N ", "n", "", "p", "p", "P", "", "next", "", "q"});
  view_commit_history();

  EXPECT_TRUE(out().starts_with("\nLoading commit history...\n")) << out();
  const auto pages = pages_in(out());
  const std::vector<std::string> infos = {
      "Page 1 of 3 (Total: 25 commits)", "Page 2 of 3 (Total: 25 commits)",
      "Page 3 of 3 (Total: 25 commits)", "Page 3 of 3 (Total: 25 commits)",
      "Page 2 of 3 (Total: 25 commits)", "Page 1 of 3 (Total: 25 commits)",
      "Page 1 of 3 (Total: 25 commits)", "Page 1 of 3 (Total: 25 commits)"};
  ASSERT_EQ(pages.size(), infos.size()) << out();
  for (std::size_t i = 0; i < pages.size(); ++i) EXPECT_EQ(pages[i].info, infos[i]);

  const auto hashes = short_hashes();
  ASSERT_EQ(hashes.size(), 25u);
  for (const auto& [drawn, first] : {std::pair{0, 0}, {1, 10}, {2, 20}}) {
    const auto& lines = pages[drawn].lines;
    ASSERT_EQ(lines.size(), std::min<std::size_t>(10, 25 - first)) << out();
    for (std::size_t k = 0; k < lines.size(); ++k) {
      const int number = 125 - first - static_cast<int>(k);
      EXPECT_TRUE(lines[k].starts_with("* " + hashes[first + k] + " - Test User, ")) << lines[k];
      EXPECT_TRUE(lines[k].ends_with(" ago : subject " + std::to_string(number))) << lines[k];
    }
  }
  EXPECT_EQ(count_of(out(), "Already on the last page.\nPress Enter to continue..."), 1u);
  EXPECT_EQ(count_of(out(), "Already on the first page.\nPress Enter to continue..."), 1u);
  EXPECT_EQ(count_of(out(), "Invalid choice. Please try again.\nPress Enter to continue..."), 1u);
  // "q" leaves at once: no pause after the last prompt.
  EXPECT_TRUE(
      out().ends_with("Navigation: [n] Next page | [p] Previous page | [q] Return to menu\nEnter "
                      "command (n/p/q): "))
      << out();
  EXPECT_EQ(console.reads(), 11u);
}

TEST_F(History, OnePageAnswersBothMovesWithTheirNotices) {
  make_commits(10);
  answers({"n", "", "p", "", "q"});
  view_commit_history();
  const auto pages = pages_in(out());
  ASSERT_EQ(pages.size(), 3u);
  for (const auto& page : pages) {
    EXPECT_EQ(page.info, "Page 1 of 1 (Total: 10 commits)");
    EXPECT_EQ(page.lines.size(), 10u);
  }
}

TEST_F(History, ElevenCommitsMakeTwoPages) {
  make_commits(11);
  answers({"n", "q"});
  view_commit_history();
  const auto pages = pages_in(out());
  ASSERT_EQ(pages.size(), 2u);
  EXPECT_EQ(pages[1].info, "Page 2 of 2 (Total: 11 commits)");
  ASSERT_EQ(pages[1].lines.size(), 1u);
  EXPECT_TRUE(pages[1].lines[0].ends_with(" : subject 101")) << pages[1].lines[0];
}

TEST_F(History, CtrlCAtThePromptEndsTheViewWithoutAPause) {
  make_commits(2);
  answers({std::string(ScriptedConsole::kInterrupt)});
  EXPECT_EQ(view_commit_history(), Outcome::interrupted);
  EXPECT_TRUE(out().ends_with("Enter command (n/p/q): \nProgram cancelled\n")) << out();
  EXPECT_EQ(console.reads(), 1u);
}

TEST_F(History, CtrlCAtANoticePauseEndsTheViewToo) {
  make_commits(2);
  answers({"p", std::string(ScriptedConsole::kInterrupt)});
  EXPECT_EQ(view_commit_history(), Outcome::interrupted);
  EXPECT_TRUE(out().ends_with(
      "Already on the first page.\nPress Enter to continue...\nProgram cancelled\n"))
      << out();
}

TEST_F(History, SubjectsThatAreNotUtf8AreDecodedByTheFallbacks) {
  repo.git({"config", "i18n.commitEncoding", "ISO-8859-1"});
  make_commits(1);
  // Stored as Latin-1 bytes; asking git for them unconverted keeps those bytes.
  repo.git({"commit", "-q", "--allow-empty", "-m", "caf\xe9 au lait"});
  repo.git({"config", "i18n.logOutputEncoding", "ISO-8859-1"});
  answers({"q"});
  view_commit_history();
  const auto pages = pages_in(out());
  ASSERT_EQ(pages.size(), 1u) << out();
  ASSERT_EQ(pages[0].lines.size(), 2u);
  EXPECT_TRUE(pages[0].lines[0].ends_with(" : café au lait")) << pages[0].lines[0];
  EXPECT_TRUE(pages[0].lines[1].ends_with(" : subject 101"));
}

TEST_F(History, ARepositoryWithoutCommitsSaysSo) {
  answers({""});
  view_commit_history();
  EXPECT_EQ(out(),
            "\nLoading commit history...\nNo commits found in this repository.\n"
            "Press Enter to continue...");
}

TEST_F(History, FailuresEndTheViewWithOneLineAndThePause) {
  {
    NoGitOnPath no_git;
    answers({""});
    view_commit_history();
  }
  EXPECT_EQ(out(),
            "\nLoading commit history...\nError loading commit history: "
            "Git command not found. Please ensure Git is installed.\nPress Enter to continue...");

  testing::TempDir elsewhere;
  testing::ChangeDir outside(elsewhere.path());
  ScriptedConsole local({""});
  platform::ConsoleOverride use(local);
  view_commit_history();
  // git's own message, with its line end, then the pause.
  EXPECT_TRUE(local.output().starts_with(
      "\nLoading commit history...\nError loading commit history: fatal: not a git repository"))
      << local.output();
  EXPECT_TRUE(local.output().ends_with("\n\nPress Enter to continue...")) << local.output();
}

TEST_F(History, EndOfInputAtThePromptIsReportedAndEndsThePause) {
  make_commits(1);
  EXPECT_EQ(view_commit_history(), Outcome::failed);
  EXPECT_NE(out().find("Enter command (n/p/q): Error loading commit history: EOF when reading a "
                       "line\nPress Enter to continue..."),
            std::string::npos)
      << out();
}

TEST_F(History, EndToEndWithPipedAnswers) {
  make_commits(12);
  const auto run = testing::run_zerv({.args = {"git", "history"},
                                      .input = "n\nq\n",
                                      .cwd = repo.path(),
                                      .env = {{"TERM", "dumb"}}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  const auto pages = pages_in(run.out);
  ASSERT_EQ(pages.size(), 2u) << run.out;
  EXPECT_EQ(pages[0].lines.size(), 10u);
  EXPECT_EQ(pages[1].info, "Page 2 of 2 (Total: 12 commits)");
  EXPECT_EQ(pages[1].lines.size(), 2u);

  testing::TempDir elsewhere;
  const auto outside = testing::run_zerv({.args = {"git", "history"}, .cwd = elsewhere.path()});
  EXPECT_EQ(outside.exit_code, 1);
  EXPECT_EQ(outside.err, "The current directory is not a Git repository.\n");
  EXPECT_EQ(outside.out, "");
}

// Below the top of a work tree every git command names the top directory, in either language,
// and does nothing else.
TEST_F(History, GitCommandsInASubdirectoryNameTheTopDirectory) {
  repo.commit_file("sub/deeper/x.txt", "x\n", "first");
  const std::string top = repo.path().string();
  struct Case {
    const char* language;
    std::string says;
  };
  const Case cases[] = {
      {"en", "The current directory is inside the Git repository " + top +
                 ": zerv runs from the repository's top directory. Change to it and run the "
                 "command again.\n"},
      {"zh", "当前目录位于Git仓库 " + top +
                 " 之内：zerv 需在仓库的顶层目录运行。请进入该目录后重新运行命令。\n"},
  };
  for (const auto& c : cases) {
    for (const char* command : {"history", "commit", "copy-diff", "push", "reset"}) {
      const auto run = testing::run_zerv({.args = {"git", command},
                                          .input = "y\n\n",
                                          .cwd = repo.path() / "sub" / "deeper",
                                          .env = {{"ZERV_LANG", c.language}}});
      EXPECT_EQ(run.exit_code, 1) << command;
      EXPECT_EQ(run.err, c.says) << command;
      EXPECT_EQ(run.out, "") << command;
    }
  }
  EXPECT_EQ(repo.git({"log", "--format=%s"}), "first\n");
}

}  // namespace
}  // namespace zerv::vcs_tasks
