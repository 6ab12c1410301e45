#include <sys/stat.h>

#include "platform/errors.h"
#include "vcs/git_call.h"
#include "vcs/vcs_fixture.h"
#include "vcs/vcs_tasks.h"

namespace zerv::vcs_tasks {
namespace {

const std::string kBanner =
    "\n" + std::string(60, '=') + "\nPush to Remote Repository\n" + std::string(60, '=') + "\n";
const std::string kPause = "Press Enter to continue...";

class Push : public RepoTest {
 protected:
  Push() {
    remote_git({"init", "-q", "--bare", "-b", "main"});
    repo.commit_file("a.txt", "a\n", "first");
    repo.git({"remote", "add", "origin", remote.path().string()});
    repo.git({"push", "-q", "-u", "origin", "main"});
    repo.commit_file("b.txt", "b\n", "second");
  }
  std::string remote_git(std::vector<std::string> args) const {
    args.insert(args.begin(), "git");
    return testing::run_in(remote.path(), args).out;
  }
  std::string remote_head() const { return remote_git({"rev-parse", "main"}); }
  std::string local_head() const { return repo.git({"rev-parse", "HEAD"}); }
  // The bare repository refuses every push, saying `message` on its error output.
  void refuse_pushes(const std::string& message) {
    const auto hook =
        remote.write("hooks/pre-receive", "#!/bin/sh\necho '" + message + "' >&2\nexit 1\n");
    ::chmod(hook.c_str(), 0755);
  }
  std::string remotes_listed() const {
    return "正在检查远程仓库配置...\nFound remote repositories:\n" + repo.git({"remote", "-v"}) +
           "\nDo you want to push to remote repository? [Y/n]: ";
  }

  testing::TempDir remote;  // bare
};

TEST_F(Push, AgreedPushUpdatesTheRemoteBranch) {
  for (const std::string answer : {"", "Y", " yes ", "是"}) {
    repo.commit_file("c.txt", answer, "more " + answer);
    platform::ScriptedConsole local({answer, ""});
    platform::ConsoleOverride use(local);
    push_to_remote();
    EXPECT_EQ(remote_head(), local_head()) << answer;
    EXPECT_EQ(local.output(), kBanner + remotes_listed() +
                                  "Pushing to remote repository...\n"
                                  "Successfully pushed to remote repository!\n" +
                                  kPause)
        << answer;
  }
}

TEST_F(Push, DeclinedPushLeavesTheRemoteAlone) {
  const std::string before = remote_head();
  for (const std::string answer : {"n", "no", "later"}) {
    platform::ScriptedConsole local({answer, ""});
    platform::ConsoleOverride use(local);
    push_to_remote();
    EXPECT_EQ(local.output(), kBanner + remotes_listed() + "Push cancelled.\n" + kPause);
  }
  EXPECT_EQ(remote_head(), before);
}

TEST_F(Push, NoRemoteMeansNoQuestion) {
  repo.git({"remote", "remove", "origin"});
  answers({""});
  push_to_remote();
  EXPECT_EQ(out(),
            kBanner + "正在检查远程仓库配置...\nNo remote repository configured.\n" + kPause);
  EXPECT_EQ(console.reads(), 1u);
}

TEST_F(Push, FailedPushShowsGitsErrorAndTheFirstMatchingHint) {
  struct Case {
    std::string says;
    std::string hint;  // "" for none
  };
  const Case cases[] = {
      {"Permission Denied (publickey)", "Authentication failed. Please check your credentials.\n"},
      {"HTTP Basic: Authentication failed",
       "Authentication failed. Please check your credentials.\n"},
      {"nothing to push, permission denied", "Nothing to push - everything is up to date.\n"},
      {"error: no such branch here", "Branch error. The branch may not exist on remote.\n"},
      {"disk full", ""},
  };
  for (const auto& c : cases) {
    refuse_pushes(c.says);
    platform::ScriptedConsole local({"y", ""});
    platform::ConsoleOverride use(local);
    push_to_remote();
    const std::string& shown = local.output();
    const auto error_at = shown.find("Error pushing to remote: ");
    ASSERT_NE(error_at, std::string::npos) << shown;
    EXPECT_NE(shown.find("remote: " + c.says, error_at), std::string::npos) << shown;
    // git's message keeps its final line end: an empty line, then the hint, then the pause.
    EXPECT_TRUE(shown.ends_with("\n\n" + c.hint + kPause)) << shown;
  }
}

TEST_F(Push, CredentialsInRemoteUrlsAreNeverShown) {
  repo.git({"remote", "set-url", "--push", "origin", "https://bob:s3cret@example.invalid/r.git"});
  answers({"n", ""});
  push_to_remote();
  EXPECT_EQ(out().find("s3cret"), std::string::npos) << out();
  EXPECT_NE(out().find("origin\thttps://***@example.invalid/r.git (push)\n"), std::string::npos)
      << out();

  repo.git({"remote", "set-url", "--push", "origin", remote.path().string()});
  refuse_pushes("cannot mirror to https://bob:s3cret@mirror.invalid/r.git");
  platform::ScriptedConsole local({"y", ""});
  platform::ConsoleOverride use(local);
  push_to_remote();
  EXPECT_EQ(local.output().find("s3cret"), std::string::npos) << local.output();
  EXPECT_NE(local.output().find("remote: cannot mirror to https://***@mirror.invalid/r.git"),
            std::string::npos)
      << local.output();
}

TEST_F(Push, FailuresOutsideThePush) {
  {
    NoGitOnPath no_git;
    answers({""});
    push_to_remote();
  }
  EXPECT_EQ(out(), kBanner +
                       "正在检查远程仓库配置...\nError pushing to remote: Git command not found. "
                       "Please ensure Git is installed.\n" +
                       kPause);

  // End of input at the question is reported; at the pause after it, it ends the pause.
  platform::ScriptedConsole local;
  platform::ConsoleOverride use(local);
  EXPECT_EQ(push_to_remote(), Outcome::failed);
  EXPECT_NE(
      local.output().find("[Y/n]: Error pushing to remote: EOF when reading a line\n" + kPause),
      std::string::npos)
      << local.output();
}

TEST_F(Push, EndToEnd) {
  const auto run =
      testing::run_zerv({.args = {"git", "push"}, .input = "y\n\n", .cwd = repo.path()});
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_NE(run.out.find("Successfully pushed to remote repository!"), std::string::npos)
      << run.out;
  EXPECT_EQ(remote_head(), local_head());
}

// git's advice is shown whole, however long: only AI and service text is cut for quoting.
TEST_F(Push, GitsWholeAdviceIsShownWhenTheBranchHasNoUpstream) {
  repo.git({"checkout", "-q", "-b", "topic"});
  const auto run =
      testing::run_zerv({.args = {"git", "push"}, .input = "y\n\n", .cwd = repo.path()});
  EXPECT_EQ(run.exit_code, 1) << run.err;
  const std::string advice = testing::run_in(repo.path(), {"git", "push"}).err;
  ASSERT_GT(advice.size(), 200u) << advice;
  EXPECT_NE(run.out.find("Error pushing to remote: " + platform::strip(advice)), std::string::npos)
      << run.out;
  EXPECT_NE(run.out.find("'push.autoSetupRemote' in 'git help config'."), std::string::npos)
      << run.out;
}

TEST(RedactUrlCredentials, HidesTheUserInformationAndSecretQueryValues) {
  const std::pair<std::string, std::string> cases[] = {
      {"origin\thttps://user:tok@host/x.git (fetch)\n", "origin\thttps://***@host/x.git (fetch)\n"},
      {"https://tok@host", "https://***@host"},
      {"ssh://git@host:22/r a https://h/p?x=a@b", "ssh://***@host:22/r a https://h/p?x=a@b"},
      {"'https://a:b@h/' and http://c@d/", "'https://***@h/' and http://***@d/"},
      {"git@github.com:me/r.git", "git@github.com:me/r.git"},
      {"/srv/repos/r.git", "/srv/repos/r.git"},
      {"x://", "x://"},
      // Query values whose names say secret, in any case and inside longer names.
      {"origin\thttps://host/r.git?token=QUERYSECRET77 (push)",
       "origin\thttps://host/r.git?token=*** (push)"},
      {"https://u:p@h/r?ref=main&Access_Token=a1&API_KEY=b2&client_secret=c3#top",
       "https://***@h/r?ref=main&Access_Token=***&API_KEY=***&client_secret=***#top"},
      {"https://h/r?password=x;sig=y&Signature=z&authorization=w&keep=v&token=",
       "https://h/r?password=***;sig=***&Signature=***&authorization=***&keep=v&token="},
  };
  for (const auto& [in, expected] : cases) EXPECT_EQ(redact_url_credentials(in), expected) << in;
}

}  // namespace
}  // namespace zerv::vcs_tasks
