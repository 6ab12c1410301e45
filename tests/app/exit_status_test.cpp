// The exit status of each command as a script sees it: 0 when the command did what was asked
// or the user declined or cancelled, 1 after an error line, 2 for a wrong command line. The
// built program runs in temporary repositories, the AI steps against the fake service.
#include <gtest/gtest.h>

#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "support/fake_ai_service.h"
#include "support/fixtures.h"

namespace zerv::testing {
namespace {

// prepare runs before zerv starts, to build the repository and queue the service's replies; input
// is what zerv reads from standard input; status is the exit code expected.
struct Case {
  std::string what;
  std::function<void(const GitRepo&, FakeAiService&)> prepare;
  std::vector<std::string> args;
  std::string input;
  int status;
  bool ai_settings = true;  // the AI settings name the fake service
};

// A PATH that holds git and nothing else, so that no clipboard program is ever found.
class GitOnlyPath {
 public:
  // Links the git found on the current PATH into a temporary directory, which then becomes the
  // run's entire PATH.
  GitOnlyPath() {
    const auto git = platform::find_program("git");
    EXPECT_TRUE(git);
    fs::create_symlink(*git, bin_.path() / "git");
  }
  std::string path() const { return bin_.path().string(); }

 private:
  TempDir bin_;
};

// Each case gets a fresh repository and service, so replies queued for one case never reach
// another. WAYLAND_DISPLAY is unset, and ZERV_LANG=en fixes the message language.
void expect_statuses(const std::vector<Case>& cases) {
  GitOnlyPath path;
  for (const Case& c : cases) {
    GitRepo repo;
    FakeAiService service;
    if (c.prepare) c.prepare(repo, service);
    ZervRun run{.args = c.args, .input = c.input, .cwd = repo.path()};
    run.env = {{"PATH", path.path()}, {"ZERV_LANG", "en"}, {"WAYLAND_DISPLAY", std::nullopt}};
    // Without these, the run sees no AI settings, because the fixture's environment list names
    // none.
    if (c.ai_settings) {
      run.env.insert(
          run.env.end(),
          {{"AI_API_KEY", "test-key"}, {"AI_API_URL", service.url()}, {"AI_MODEL", "fake-model"}});
    }
    const auto result = run_zerv(run);
    EXPECT_EQ(result.exit_code, c.status) << c.what << "\n" << result.out << result.err;
  }
}

void one_commit(const GitRepo& repo, FakeAiService&) { repo.commit_file("a.txt", "a\n", "first"); }

// A remote without the branch, and no upstream set.
void with_remote(const GitRepo& repo, FakeAiService& service) {
  one_commit(repo, service);
  const fs::path remote = repo.path() / ".git" / "remote.git";
  // The bare remote lives inside .git, so it stays out of the working tree and nothing is ever
  // pushed to it.
  repo.git({"init", "-q", "--bare", remote.string()});
  repo.git({"remote", "add", "origin", remote.string()});
}

void unstaged_change(const GitRepo& repo, FakeAiService& service) {
  one_commit(repo, service);
  repo.write("a.txt", "changed\n");
}

void staged_change(const GitRepo& repo, FakeAiService& service) {
  one_commit(repo, service);
  repo.write("a.txt", "changed\n");
  repo.git({"add", "a.txt"});
}

void message_from_ai(const GitRepo& repo, FakeAiService& service) {
  staged_change(repo, service);
  service.reply_chat(FakeAiService::chat("fix: change a\n\nfix: 修改 a"));
}

// Both branches changed the same line: the merge stops with a conflict.
void merge_conflict(const GitRepo& repo, FakeAiService& service) {
  one_commit(repo, service);
  repo.git({"checkout", "-q", "-b", "other"});
  repo.commit_file("a.txt", "theirs\n", "theirs");
  repo.git({"checkout", "-q", "main"});
  repo.commit_file("a.txt", "ours\n", "ours");
  // The conflicting merge must fail; git() throws on failure, and EXPECT_THROW requires exactly
  // that, leaving the repository mid-merge.
  EXPECT_THROW(repo.git({"merge", "-q", "other"}), std::runtime_error);
  service.reply_chat(FakeAiService::chat("merge: other"));
}

TEST(ExitStatus, GitPushAndReset) {
  // Each row's input feeds the answers in order. "y" confirms a push or reset, which ends in 1
  // when there is no upstream, no remote or no commit. "n" declines, which ends in 0.
  expect_statuses({
      {"push without an upstream", with_remote, {"git", "push"}, "y\n\n", 1},
      {"push without a remote", one_commit, {"git", "push"}, "\n", 1},
      {"push declined", with_remote, {"git", "push"}, "n\n\n", 0},
      {"reset without commits", nullptr, {"git", "reset"}, "y\n\n", 1},
      {"reset declined", one_commit, {"git", "reset"}, "n\n\n", 0},
      {"reset done", staged_change, {"git", "reset"}, "y\n\n", 0},
  });
}

TEST(ExitStatus, GitCommit) {
  // The commit's message request gets an HTTP 500, so the command must end with status 1.
  const auto service_error = [](const GitRepo& repo, FakeAiService& service) {
    staged_change(repo, service);
    service.reply_chat(FakeAiService::error(500, "the model is down"));
  };
  // Without AI settings or with a failing service, commit ends in 1; declining at any prompt, or
  // having nothing staged or changed, ends in 0.
  expect_statuses({
      {"commit during a merge conflict", merge_conflict, {"git", "commit"}, "y\n\n", 1},
      {"commit without AI settings", staged_change, {"git", "commit"}, "\n", 1, false},
      {"commit when the AI fails", service_error, {"git", "commit"}, "\n", 1},
      {"commit declined", message_from_ai, {"git", "commit"}, "n\n\n", 0},
      {"staging declined", unstaged_change, {"git", "commit"}, "n\n\n", 0},
      {"commit done, push declined", message_from_ai, {"git", "commit"}, "y\nn\n\n", 0},
      {"nothing to commit", one_commit, {"git", "commit"}, "\n", 0},
  });
}

TEST(ExitStatus, GitCopyDiffAndHistory) {
  // Menu choice 4 leads to a commit prompt, and 1 to staged changes. An unknown commit, an invalid
  // choice or number, or a missing clipboard program ends in 1. Quitting the picker, nothing
  // staged, choice 5 and an empty history end in 0.
  expect_statuses({
      {"unknown commit", one_commit, {"git", "copy-diff"}, "4\nnosuchcommit\n\n", 1},
      {"no clipboard program", staged_change, {"git", "copy-diff"}, "1\n\n", 1},
      {"invalid menu choice", one_commit, {"git", "copy-diff"}, "9\n\n", 1},
      {"invalid commit number", one_commit, {"git", "copy-diff"}, "4\n\n7\n\n", 1},
      {"picker cancelled", one_commit, {"git", "copy-diff"}, "4\n\nq\n\n", 0},
      {"nothing staged", one_commit, {"git", "copy-diff"}, "1\n\n", 0},
      {"back to the menu", one_commit, {"git", "copy-diff"}, "5\n", 0},
      {"history left with q", one_commit, {"git", "history"}, "q\n", 0},
      {"history without commits", nullptr, {"git", "history"}, "\n", 0},
  });
}

TEST(ExitStatus, Brief) {
  // Two replies in order: the file selection as JSON naming a.py, then the text of the result.
  const auto files_then_result = [](const GitRepo& repo, FakeAiService& service) {
    repo.write("a.py", "def a():\n    pass\n");
    service.reply_chat(FakeAiService::chat(nlohmann::json{{"files", {"a.py"}}}.dump()));
    service.reply_chat(FakeAiService::chat("The enhanced prompt"));
  };
  // The first request of brief gets an HTTP 500.
  const auto service_error = [](const GitRepo& repo, FakeAiService& service) {
    repo.write("a.py", "def a():\n    pass\n");
    service.reply_chat(FakeAiService::error(500, "the model is down"));
  };
  // "task", then "1", then the answer to the last prompt. "y" needs a clipboard program, which
  // GitOnlyPath rules out, so it ends in 1, while "n" ends in 0. An empty task ends in 0 before
  // any request.
  expect_statuses({
      {"the AI fails", service_error, {"brief"}, "task\n1\n", 1},
      {"no AI settings", files_then_result, {"brief"}, "task\n1\n", 1, false},
      {"no clipboard program", files_then_result, {"brief"}, "task\n1\ny\n", 1},
      {"result cancelled", files_then_result, {"brief"}, "task\n1\nn\n", 0},
      {"empty task", nullptr, {"brief"}, "\n", 0},
  });
}

TEST(ExitStatus, ExtraArgumentsAreRefusedByEveryCommand) {
  // A stray argument on a command that takes none must give status 2, an empty stdout and the
  // "takes no arguments" message on stderr.
  for (const auto& args : std::vector<std::vector<std::string>>{{"demo", "spinner", "x"},
                                                                {"demo", "chat", "x"},
                                                                {"demo", "embeddings", "x"},
                                                                {"git", "history", "x"},
                                                                {"brief", "x"}}) {
    const auto result = run_zerv({.args = args});
    EXPECT_EQ(result.exit_code, 2) << args[1];
    EXPECT_EQ(result.out, "");
    EXPECT_NE(result.err.find("takes no arguments"), std::string::npos) << result.err;
  }
}

}  // namespace
}  // namespace zerv::testing
