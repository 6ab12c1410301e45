#include <unistd.h>

#include <filesystem>

#include "vcs/git_call.h"
#include "vcs/vcs_fixture.h"
#include "vcs/vcs_tasks.h"

namespace zerv::vcs_tasks {
namespace {

namespace fs = std::filesystem;

class Queries : public RepoTest {
 protected:
  Queries() { repo.commit_file("a.txt", "one\ntwo\n", "first"); }
};

TEST_F(Queries, DiffsEqualWhatGitPrintsWithLineEndsTranslated) {
  repo.commit_file("crlf.txt", "x\r\ny\r\n", "crlf file");
  repo.write("a.txt", "one\nTWO\n");
  repo.git({"add", "a.txt"});
  repo.write("crlf.txt", "x\r\nY\r\n");

  const auto staged = get_staged_changes();
  const auto unstaged = get_unstaged_changes();
  ASSERT_TRUE(staged && unstaged);
  EXPECT_EQ(*staged, git_text({"diff", "--cached"}));
  EXPECT_EQ(*unstaged, git_text({"diff"}));
  EXPECT_TRUE(unstaged->ends_with(" x\n-y\n+Y\n")) << *unstaged;
  EXPECT_EQ(unstaged->find('\r'), std::string::npos);
  // Asked to, the query keeps git's bytes.
  EXPECT_EQ(get_unstaged_changes(LineEnds::as_written), repo.git({"diff"}));
  EXPECT_EQ(get_git_diff(), staged);
  EXPECT_EQ(out(), "");
}

TEST_F(Queries, ColourSettingsOfTheUserNeverReachTheOutput) {
  for (const char* key : {"color.ui", "color.diff", "color.branch"})
    repo.git({"config", key, "always"});
  repo.write("a.txt", "one\nTWO\n");
  repo.git({"add", "a.txt"});
  const auto staged = get_staged_changes();
  ASSERT_TRUE(staged);
  EXPECT_EQ(staged->find('\x1b'), std::string::npos) << *staged;
  EXPECT_NE(staged->find("\n+TWO\n"), std::string::npos) << *staged;
  // Settings a caller passes through git's environment still count.
  testing::ScopedEnv count("GIT_CONFIG_COUNT", "1");
  testing::ScopedEnv key("GIT_CONFIG_KEY_0", "diff.noprefix");
  testing::ScopedEnv value("GIT_CONFIG_VALUE_0", "true");
  const auto no_prefix = get_staged_changes();
  ASSERT_TRUE(no_prefix);
  EXPECT_NE(no_prefix->find("\n--- a.txt\n"), std::string::npos) << *no_prefix;
  EXPECT_EQ(no_prefix->find('\x1b'), std::string::npos);
}

TEST_F(Queries, NothingStagedIsTheEmptyTextAndTheUnstagedDiffIsNotTried) {
  repo.write("a.txt", "changed\n");
  EXPECT_EQ(get_staged_changes(), "");
  EXPECT_EQ(get_git_diff(), "");
  EXPECT_EQ(out(), "");
}

TEST_F(Queries, GitFailureGivesTheEmptyTextSilently) {
  testing::TempDir elsewhere;
  testing::ChangeDir outside(elsewhere.path());
  EXPECT_EQ(get_staged_changes(), "");
  EXPECT_EQ(get_unstaged_changes(), "");
  EXPECT_EQ(get_git_diff(), "");
  EXPECT_EQ(out(), "");
}

TEST_F(Queries, UndecodableDiffIsReportedAndGivesNothing) {
  repo.write("latin1.txt", "caf\xe9\n");
  repo.git({"add", "latin1.txt"});
  EXPECT_EQ(get_staged_changes(), std::nullopt);
  EXPECT_TRUE(out().starts_with("Error getting git diff: ")) << out();
  EXPECT_NE(out().find("UTF-8"), std::string::npos) << out();
  EXPECT_EQ(count_of(out(), "\n"), 1u);
}

TEST_F(Queries, LargeDiffIsReadWhole) {
  std::string big;
  while (big.size() < (5u << 20))
    big += "a line of a large generated file, number " + std::to_string(big.size()) + "\n";
  repo.write("big.txt", big);
  repo.git({"add", "big.txt"});
  const auto staged = get_staged_changes();
  ASSERT_TRUE(staged);
  EXPECT_GT(staged->size(), big.size());
  EXPECT_EQ(*staged, git_text({"diff", "--cached"}));
}

TEST_F(Queries, WithoutGitEachQueryReportsItsOwnLine) {
  NoGitOnPath no_git;
  struct Case {
    const char* name;
    std::function<bool()> call;  // true when the result is the failure value
    const char* line_start;
  };
  const Case cases[] = {
      {"staged", [] { return !get_staged_changes(); }, "Error getting git diff: "},
      {"unstaged", [] { return !get_unstaged_changes(); }, "Error getting git diff: "},
      {"either", [] { return !get_git_diff(); }, "Error getting git diff: "},
      {"commit", [] { return !get_commit_diff("HEAD"); }, "Error copying diff: "},
      {"stage", [] { return !stage_all_changes(); }, "Error during commit: "},
  };
  for (const auto& c : cases) {
    platform::ScriptedConsole local;
    platform::ConsoleOverride use(local);
    EXPECT_TRUE(c.call()) << c.name;
    EXPECT_TRUE(local.output().starts_with(c.line_start)) << c.name << ": " << local.output();
    EXPECT_EQ(count_of(local.output(), "\n"), 1u) << c.name;
  }
}

TEST_F(Queries, CommitDiffIsTrimmedAndNothingForUnknownOrOptionLikeText) {
  repo.commit_file("b.txt", "bee\n", "second");
  const auto diff = get_commit_diff("HEAD");
  ASSERT_TRUE(diff);
  EXPECT_EQ(*diff, platform::strip(git_text({"show", "HEAD", "--pretty=format:", "--no-color"})));
  EXPECT_TRUE(diff->starts_with("diff --git a/b.txt b/b.txt\n")) << *diff;
  EXPECT_TRUE(diff->ends_with("+bee")) << *diff;

  repo.git({"commit", "-q", "--allow-empty", "-m", "empty"});
  EXPECT_EQ(get_commit_diff("HEAD"), "");
  EXPECT_EQ(get_commit_diff("0123456789abcdef"), std::nullopt);
  EXPECT_EQ(out(), "");
  {
    // Refused before git runs: without git on PATH a run would print an error line.
    NoGitOnPath no_git;
    EXPECT_EQ(get_commit_diff("--output=/tmp/zerv-must-not-exist"), std::nullopt);
    EXPECT_EQ(get_commit_diff("-p"), std::nullopt);
  }
  EXPECT_EQ(out(), "");
}

TEST_F(Queries, StageAllStagesEverythingAndReportsGitsMessageOutsideARepository) {
  repo.write("a.txt", "changed\n");
  repo.write("sub/new.txt", "new\n");
  EXPECT_TRUE(stage_all_changes());
  EXPECT_EQ(repo.git({"diff", "--cached", "--name-only"}), "a.txt\nsub/new.txt\n");
  EXPECT_EQ(out(), "");

  testing::TempDir elsewhere;
  testing::ChangeDir outside(elsewhere.path());
  EXPECT_FALSE(stage_all_changes());
  EXPECT_TRUE(out().starts_with("Error during commit: fatal: not a git repository")) << out();
  // git's message keeps its line end, so an empty line follows.
  EXPECT_TRUE(out().ends_with("\n\n")) << out();
}

// The top of the work tree is named only from below it.
TEST_F(Queries, EnclosingWorkTreeTopIsNamedFromBelowOnly) {
  EXPECT_EQ(enclosing_work_tree_top(), std::nullopt);
  {
    testing::ChangeDir sub(repo.write("sub/deeper/x.txt", "x").parent_path());
    EXPECT_EQ(enclosing_work_tree_top(), repo.path().string());
  }
  {
    testing::ChangeDir inside_git(repo.path() / ".git");
    EXPECT_EQ(enclosing_work_tree_top(), std::nullopt);
  }
  testing::TempDir elsewhere;
  testing::ChangeDir outside(elsewhere.path());
  EXPECT_EQ(enclosing_work_tree_top(), std::nullopt);
  NoGitOnPath no_git;
  testing::ChangeDir sub(repo.path() / "sub");
  EXPECT_EQ(enclosing_work_tree_top(), std::nullopt);
}

TEST_F(Queries, RepositoryTestLooksForAGitDirectoryHereOnly) {
  EXPECT_TRUE(is_git_repository());
  {
    testing::ChangeDir sub(repo.write("sub/x.txt", "x").parent_path());
    EXPECT_FALSE(is_git_repository());
    EXPECT_EQ(get_staged_changes(), "");  // git itself still finds the repository
  }
  testing::TempDir linked;
  linked.write(".git", "gitdir: /elsewhere\n");
  {
    testing::ChangeDir there(linked.path());
    EXPECT_FALSE(is_git_repository());
  }
  const fs::path doomed = linked.path() / "doomed";
  fs::create_directory(doomed);
  fs::create_directory(doomed / ".git");
  testing::ChangeDir inside(doomed);
  EXPECT_TRUE(is_git_repository());
  fs::remove_all(doomed);
  EXPECT_FALSE(is_git_repository());
  // git cannot run in a directory that is gone: reported like a missing git.
  EXPECT_THROW(git_call({"status"}), GitMissing);
}

TEST(GitCall, FailureCarriesStatusOutputsAndItsOwnText) {
  GitSettingsIsolated isolated;
  testing::TempDir elsewhere;
  testing::ChangeDir here(elsewhere.path());
  try {
    git_call({"log", "-1"});
    FAIL() << "expected a git failure";
  } catch (const GitFailure& failure) {
    EXPECT_EQ(failure.exit_code(), 128);
    EXPECT_TRUE(failure.err().starts_with("fatal: not a git repository")) << failure.err();
    EXPECT_EQ(failure.error_text(), failure.err());
    EXPECT_EQ(std::string(failure.what()), "'git log -1' ended with exit status 128");
    EXPECT_EQ(failure_text(failure).text, failure.err());
  }
  const GitFailure quiet({"x"}, 1, "", "");
  EXPECT_EQ(failure_text(quiet).text, "'git x' ended with exit status 1");
  EXPECT_EQ(failure_text(GitMissing("gone")).text, GIT_NOT_FOUND_TEXT);
  EXPECT_EQ(failure_text(GitMissing("gone"), false).text, "gone");
  EXPECT_EQ(failure_text(std::runtime_error("other")).text, "other");
}

}  // namespace
}  // namespace zerv::vcs_tasks
