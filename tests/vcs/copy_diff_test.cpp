/*
 * Tests the interactive copy-diff menu and the commit picker against a real repository. ToolPath
 * points PATH at a temp directory that holds only a link to git and, when asked, a shell-script
 * xclip that either saves its input to a file or fails. Each test scripts the console answers,
 * runs copy_git_diff or select_commit_from_history, and compares the whole console output and the
 * saved clipboard with text that git itself produces. Tests that need different answers in one
 * body swap in a local ScriptedConsole through ConsoleOverride.
 */
#include <sys/stat.h>

#include <filesystem>

#include "platform/process.h"
#include "vcs/vcs_fixture.h"
#include "vcs/vcs_tasks.h"

namespace zerv::vcs_tasks {
namespace {

namespace fs = std::filesystem;

// Expected menu text, printed before the first read; tests compare full output, so any change to
// the menu wording must be made here too.
const std::string kMenu = "\n" + std::string(60, '=') + "\nCopy Git Diff Menu\n" +
                          std::string(60, '=') +
                          "\n1. Copy staged changes diff\n"
                          "2. Copy unstaged changes diff\n"
                          "3. Copy all changes (staged + unstaged)\n"
                          "4. Copy diff from a commit\n" +
                          std::string(60, '-') + "\n5. Back to Git menu\n" + std::string(60, '=') +
                          "\nPlease select diff source (1-5): ";
const std::string kPause = "Press Enter to continue...";

// PATH holds git and, when asked for, one fake clipboard tool.
class ToolPath {
 public:
  // git is linked into bin_ so the code under test can still run it once PATH names only bin_.
  ToolPath() { fs::create_symlink(git_, bin_.path() / "git"); }
  // xclip that saves what it is given.
  void saving_clipboard() { tool("cat > \"" + (bin_.path() / "clipboard").string() + "\"\n"); }
  // Reads and discards its input, writes an error to stderr and exits with status 1.
  void failing_clipboard() { tool("cat >/dev/null\necho 'Error: no display' >&2\nexit 1\n"); }
  // The file exists only after the saving xclip has run, since its cat redirect creates it.
  bool copied() const { return fs::exists(bin_.path() / "clipboard"); }
  std::string clipboard() const { return bin_.read("clipboard"); }

 private:
  // The script sets its own PATH to /usr/bin:/bin so cat is found while the test PATH holds only
  // bin_; calling tool again overwrites the previous xclip.
  void tool(const std::string& body) {
    const auto file = bin_.write("xclip", "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body);
    ::chmod(file.c_str(), 0755);
  }
  // Members initialise in declaration order: git_ is resolved before path_ replaces PATH, and bin_
  // exists before path_ reads its path.
  std::string git_ = platform::find_program("git").value();  // found before PATH changes
  testing::TempDir bin_;
  testing::ScopedEnv path_{"PATH", bin_.path().string()};
};

class CopyDiff : public RepoTest {
 protected:
  // Every test starts with the saving clipboard and two commits; the second holds CRLF line ends
  // so byte-exact copying can be checked.
  CopyDiff() {
    tools.saving_clipboard();
    first = repo.commit_file("a.txt", "alpha\n", "first");
    second = repo.commit_file("crlf.txt", "one\r\ntwo\r\n", "second");
  }
  void stage_changes() {
    repo.write("a.txt", "alpha\nbeta\n");
    repo.write("crlf.txt", "one\r\nTWO\r\n");
    repo.git({"add", "."});
  }
  // Line count is newlines plus one when the last line has no line end: "a\nb" gives 1+1=2,
  // "a\nb\n" gives 2.
  std::string success_line(const std::string& copied) const {
    return "\nDiff copied to clipboard! (" +
           std::to_string(count_of(copied, "\n") + (copied.ends_with("\n") ? 0 : 1)) + " lines)\n";
  }

  ToolPath tools;
  std::string first, second;
};

TEST_F(CopyDiff, MenuAnswersOtherThanOneToFiveEndAfterAPause) {
  stage_changes();
  // Rejected forms: empty, out of range, not a digit, two numbers, leading zero; the second answer
  // feeds the pause, and two reads show there is no retry.
  for (const std::string answer : {"", "6", "x", "1 2", "01"}) {
    platform::ScriptedConsole local({answer, ""});
    platform::ConsoleOverride use(local);
    copy_git_diff();
    EXPECT_EQ(local.output(), kMenu + "Invalid choice. Please try again.\n" + kPause) << answer;
    EXPECT_EQ(local.reads(), 2u);
  }
  // Choice 5 returns at once: one read, no pause, no clipboard.
  answers({"5"});
  copy_git_diff();
  EXPECT_EQ(out(), kMenu);
  EXPECT_EQ(console.reads(), 1u);
  EXPECT_FALSE(tools.copied());
}

TEST_F(CopyDiff, StagedDiffIsCopiedWithGitsOwnBytes) {
  stage_changes();
  answers({"1", ""});
  copy_git_diff();
  const std::string expected = repo.git({"diff", "--cached"});
  // Guards that the staged diff really carries CRLF, otherwise the byte comparison below would not
  // test line-end handling.
  ASSERT_NE(expected.find("-two\r\n+TWO\r\n"), std::string::npos);
  EXPECT_EQ(tools.clipboard(), expected);
  EXPECT_EQ(out(), kMenu + success_line(expected) + kPause);
  // The copied patch applies again once the change is undone.
  repo.git({"reset", "-q", "--hard"});
  repo.write("patch.diff", tools.clipboard());
  repo.git({"apply", "--check", "patch.diff"});
}

TEST_F(CopyDiff, NothingToCopyIsSaidAndTheClipboardIsNotTouched) {
  struct Case {
    std::string choice, line;
  };
  // With nothing edited, each source prints its own line and then pauses.
  for (const auto& c : {Case{"1", "No staged changes found."},
                        Case{"2", "No unstaged changes found."}, Case{"3", "No changes found."}}) {
    platform::ScriptedConsole local({c.choice, ""});
    platform::ConsoleOverride use(local);
    copy_git_diff();
    EXPECT_EQ(local.output(), kMenu + c.line + "\n" + kPause) << c.choice;
  }
  EXPECT_FALSE(tools.copied());
}

TEST_F(CopyDiff, AllChangesAreTheSectionsThatHoldSomething) {
  repo.write("a.txt", "changed\n");
  // " 3 " shows the answer is trimmed; with only unstaged edits the staged section and its header
  // are left out.
  answers({" 3 ", ""});
  copy_git_diff();
  const std::string unstaged = repo.git({"diff"});
  EXPECT_EQ(tools.clipboard(), "# Unstaged Changes\n" + unstaged);

  repo.git({"add", "a.txt"});
  repo.write("crlf.txt", "x\r\n");
  answers({"3", ""});
  copy_git_diff();
  // When both hold something, the staged section comes first and the two are joined by a blank
  // line.
  EXPECT_EQ(tools.clipboard(), "# Staged Changes\n" + repo.git({"diff", "--cached"}) +
                                   "\n\n# Unstaged Changes\n" + repo.git({"diff"}));
}

TEST_F(CopyDiff, ACommitTypedOrPickedIsCopied) {
  // The typed hash is trimmed; the expected text is git show with an empty pretty format,
  // stripped.
  answers({"4", " " + first + " ", ""});
  copy_git_diff();
  const std::string first_diff =
      platform::strip(repo.git({"show", first, "--pretty=format:", "--no-color"}));
  EXPECT_EQ(tools.clipboard(), first_diff);
  EXPECT_EQ(out(), kMenu +
                       "Enter commit hash (or press Enter to select from history): "
                       "Getting commit diff...\n" +
                       success_line(first_diff) + kPause);

  // An empty hash opens the picker, and answer 1 picks the newest commit, second.
  platform::ScriptedConsole local({"4", "", "1", ""});
  platform::ConsoleOverride use(local);
  copy_git_diff();
  // The newest commit is number 1; its CRLF lines are copied as they are.
  EXPECT_EQ(tools.clipboard(),
            platform::strip(repo.git({"show", second, "--pretty=format:", "--no-color"})));
  EXPECT_NE(tools.clipboard().find("+one\r\n+two"), std::string::npos);
  EXPECT_NE(local.output().find("Recent commits:"), std::string::npos);
}

TEST_F(CopyDiff, CommitsThatGiveNothingEndWithTheirLine) {
  // The empty commit makes HEAD a commit with no diff.
  repo.git({"commit", "-q", "--allow-empty", "-m", "empty"});
  struct Case {
    std::vector<std::string> answers;
    std::string ending;
  };
  // Unknown hash, option-like text, empty commit, cancelled pick and out-of-range pick; each run
  // must read exactly its answers, one pause included.
  const Case cases[] = {
      {{"4", "0123abcd", ""}, "Getting commit diff...\nCommit not found: 0123abcd\n"},
      {{"4", "-x", ""}, "Getting commit diff...\nCommit not found: -x\n"},
      {{"4", "HEAD", ""}, "Getting commit diff...\nNo changes found.\n"},
      {{"4", "", "q", ""}, "(or 'q' to cancel): Commit cancelled.\n"},
      {{"4", "", "9", ""}, "Invalid selection.\nCommit cancelled.\n"},
  };
  for (const auto& c : cases) {
    platform::ScriptedConsole local(c.answers);
    platform::ConsoleOverride use(local);
    copy_git_diff();
    EXPECT_TRUE(local.output().ends_with(c.ending + kPause)) << c.answers[1] << local.output();
    EXPECT_EQ(local.reads(), c.answers.size());
  }
  EXPECT_FALSE(tools.copied());
}

TEST_F(CopyDiff, OptionLikeCommitTextNeverReachesGit) {
  NoGitOnPath no_git;  // a run of git would print an error line of its own
  answers({"4", "--output=x", ""});
  copy_git_diff();
  // The output matches exactly with git gone, so text starting with '-' is rejected without
  // running git.
  EXPECT_EQ(out(), kMenu +
                       "Enter commit hash (or press Enter to select from history): "
                       "Getting commit diff...\nCommit not found: --output=x\n" +
                       kPause);
}

TEST_F(CopyDiff, WithoutAClipboardTheDiffIsShownFramed) {
  stage_changes();
  // A second ToolPath sets PATH to a directory with git alone, hiding the fixture's xclip so no
  // clipboard tool is found.
  ToolPath git_only;
  answers({"1", ""});
  copy_git_diff();
  const std::string diff = git_text({"diff", "--cached"});
  const std::string rule60(60, '=');
  EXPECT_EQ(out(),
            kMenu +
                "\nNo clipboard tool is installed (wl-copy, xclip, xsel, pbcopy or clip.exe). "
                "Install one, e.g.: sudo apt install xclip\n\n" +
                rule60 + "\nDiff content:\n" + rule60 + "\n" + diff + "\n" + rule60 + "\n" +
                kPause);
}

TEST_F(CopyDiff, AFailingClipboardIsReportedThenTheDiffIsShownFramed) {
  stage_changes();
  tools.failing_clipboard();
  answers({"1", ""});
  // The failure is returned as Outcome::failed; the expected message names xclip and carries the
  // script's "no display" text, then the diff is framed as when no tool exists.
  EXPECT_EQ(copy_git_diff(), Outcome::failed);
  const std::string diff = git_text({"diff", "--cached"});
  const std::string rule60(60, '=');
  EXPECT_EQ(out(), kMenu + "Error copying diff: xclip: no display\n\n" + rule60 +
                       "\nDiff content:\n" + rule60 + "\n" + diff + "\n" + rule60 + "\n" + kPause);
}

TEST_F(CopyDiff, LineCountIsTheNumberOfLinesCopied) {
  // A diff of 13 lines that ends in a line end counts 13, not 14.
  std::string seven;
  for (int i = 0; i < 7; ++i) seven += "l" + std::to_string(i) + "\n";
  repo.write("new.txt", seven);
  repo.git({"add", "new.txt"});
  answers({"1", ""});
  copy_git_diff();
  const std::string staged = repo.git({"diff", "--cached"});
  // A new 7-line file gives 6 header lines plus 7 added lines, 13 newlines in all, ending in a
  // line end, so 13 is reported.
  ASSERT_EQ(count_of(staged, "\n"), 7u + 6u);
  EXPECT_NE(out().find("(13 lines)"), std::string::npos) << out();
}

TEST_F(CopyDiff, EndToEnd) {
  stage_changes();
  // The program runs as its own process with the test PATH, so it finds the fake xclip that saves
  // the copy.
  const auto run = testing::run_zerv({.args = {"git", "copy-diff"},
                                      .input = "1\n\n",
                                      .cwd = repo.path(),
                                      .env = {{"PATH", getenv("PATH")}}});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(tools.clipboard(), repo.git({"diff", "--cached"}));
  EXPECT_NE(run.out.find("Diff copied to clipboard!"), std::string::npos) << run.out;
}

class Picker : public RepoTest {
 protected:
  // Empty commits give a numbered subject each without touching files.
  void make_commits(int count) {
    for (int i = 1; i <= count; ++i) {
      repo.git({"commit", "-q", "--allow-empty", "-m", "subject " + std::to_string(i)});
    }
  }
};

TEST_F(Picker, ListsTheLastTenAndReturnsTheShortHashPicked) {
  // 25 commits, yet only the newest 10 are listed; " 2 " is trimmed and picks the second entry,
  // which is HEAD~1.
  make_commits(25);
  answers({" 2 "});
  const auto picked = select_commit_from_history();
  const auto listed =
      platform::split_lines_lf(platform::strip(repo.git({"log", "--oneline", "-10"})));
  std::string expected = "\nRecent commits:\n" + std::string(80, '-') + "\n";
  for (std::size_t i = 0; i < listed.size(); ++i)
    expected += std::to_string(i + 1) + ". " + listed[i] + "\n";
  expected += std::string(80, '-') + "\n\nEnter commit number (or 'q' to cancel): ";
  EXPECT_EQ(out(), expected);
  ASSERT_TRUE(picked);
  EXPECT_EQ(*picked, listed[1].substr(0, listed[1].find(' ')));
  EXPECT_EQ(repo.git({"rev-parse", *picked}), repo.git({"rev-parse", "HEAD~1"}));
}

TEST_F(Picker, EveryOtherAnswerGivesNothing) {
  make_commits(10);
  for (const std::string answer : {"Q", "q"}) {
    platform::ScriptedConsole local({answer});
    platform::ConsoleOverride use(local);
    EXPECT_EQ(select_commit_from_history(), std::nullopt);
    EXPECT_TRUE(local.output().ends_with("(or 'q' to cancel): ")) << answer;
  }
  // Zero, past the list, negative, non-numeric, empty, fractional and doubled signs all print the
  // invalid line.
  for (const std::string answer : {"0", "11", "-1", "abc", "", "1.5", "+-1"}) {
    platform::ScriptedConsole local({answer});
    platform::ConsoleOverride use(local);
    EXPECT_EQ(select_commit_from_history(), std::nullopt) << answer;
    EXPECT_TRUE(local.output().ends_with("(or 'q' to cancel): Invalid selection.\n")) << answer;
  }
  // A leading plus is accepted: "+10" picks the tenth listed commit, HEAD~9.
  platform::ScriptedConsole local({"+10"});
  platform::ConsoleOverride use(local);
  EXPECT_EQ(select_commit_from_history(),
            platform::strip(repo.git({"rev-parse", "--short", "HEAD~9"})));
}

TEST_F(Picker, ShortHistoryAndFailures) {
  make_commits(3);
  answers({"q"});
  select_commit_from_history();
  // With 3 commits the list ends at entry 3.
  EXPECT_EQ(count_of(out(), "\n3. "), 1u);
  EXPECT_EQ(count_of(out(), "\n4. "), 0u);

  // In a repository with no commits git log fails; its fatal text is shown and no answer is read.
  testing::GitRepo unborn;
  testing::ChangeDir there(unborn.path());
  platform::ScriptedConsole local;
  platform::ConsoleOverride use(local);
  EXPECT_EQ(select_commit_from_history(), std::nullopt);
  EXPECT_TRUE(local.output().starts_with("Error loading commit history: fatal: "))
      << local.output();
  EXPECT_EQ(local.reads(), 0u);

  // With git missing, the error is reported under the copy-diff prefix.
  NoGitOnPath no_git;
  EXPECT_EQ(select_commit_from_history(), std::nullopt);
  EXPECT_NE(local.output().find("Error copying diff: "), std::string::npos) << local.output();
}

}  // namespace
}  // namespace zerv::vcs_tasks
