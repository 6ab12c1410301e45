/*
 * Runs the built zerv program through run_zerv and checks the command-line surface: help and
 * version exit 0, unknown commands and stray arguments exit 2 with a suggestion on stderr and
 * nothing on stdout, and end of input at a prompt exits 1. closest_name, which picks the
 * suggestion, is also called directly.
 */
#include "app/commands.h"

#include <gtest/gtest.h>

#include "support/fixtures.h"

namespace zerv::app {
namespace {

using zerv::testing::run_zerv;

TEST(Cli, HelpListsEverySubcommand) {
  // No arguments at all also prints the help and exits 0.
  for (const std::vector<std::string>& args : {std::vector<std::string>{"--help"}, {"-h"}, {}}) {
    const auto r = run_zerv({.args = args});
    EXPECT_EQ(r.exit_code, 0);
    for (const Command& c : commands()) {
      // Each name from commands() must appear indented by two spaces, so adding a command without
      // listing it in the help fails here.
      EXPECT_NE(r.out.find("  " + std::string(c.name)), std::string::npos) << c.name;
    }
  }
}

TEST(Cli, Version) {
  const auto r = run_zerv({.args = {"--version"}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, std::string("zerv ") + ZERV_VERSION + "\n");
}

TEST(Cli, UnknownCommandsSuggestTheClosestName) {
  struct Case {
    std::vector<std::string> args;
    std::string error;
  };
  // A near miss gets a suggestion, and inside a group the suggestion names the full path ("git
  // history"). A name with nothing close gets none.
  const Case cases[] = {
      {{"gti"}, "zerv: unknown command 'gti' (did you mean 'git'?); see 'zerv --help'\n"},
      {{"breif"}, "zerv: unknown command 'breif' (did you mean 'brief'?); see 'zerv --help'\n"},
      {{"git", "histroy"},
       "zerv: unknown git command 'histroy' (did you mean 'git history'?); see 'zerv --help'\n"},
      {{"xyzzy-nothing"}, "zerv: unknown command 'xyzzy-nothing'; see 'zerv --help'\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_zerv({.args = c.args});
    EXPECT_EQ(r.exit_code, 2);
    EXPECT_EQ(r.err, c.error);
    EXPECT_EQ(r.out, "");
  }
}

TEST(Cli, GroupWithoutSubcommandShowsItsUsage) {
  // A group name alone is a wrong command line: status 2, with usage on stderr.
  const auto r = run_zerv({.args = {"git"}});
  EXPECT_EQ(r.exit_code, 2);
  EXPECT_NE(r.err.find("Usage: zerv git <"), std::string::npos);
}

// A command's only argument -h or --help shows its usage instead of running it.
TEST(Cli, CommandHelpShowsTheUsageWithoutRunning) {
  struct Case {
    std::vector<std::string> args;
    std::string out;
  };
  const Case cases[] = {
      {{"brief", "--help"},
       "Usage: zerv brief\n  Turn a task or question into an enhanced prompt, answer, review or "
       "code search\n"},
      {{"git", "commit", "-h"},
       "Usage: zerv git commit\n  Commit with an AI-written Conventional Commits message\n"},
      {{"recommended-config", "--help"},
       "Usage: zerv recommended-config [--skip-test]\n"
       "  Fetch, test and save the recommended configuration\n"},
  };
  for (const auto& c : cases) {
    const auto r = run_zerv({.args = c.args});
    EXPECT_EQ(r.exit_code, 0);
    EXPECT_EQ(r.out, c.out);
    EXPECT_EQ(r.err, "");
  }
  // Anything more is the command's own business.
  EXPECT_EQ(run_zerv({.args = {"brief", "--help", "x"}}).exit_code, 2);
}

// End of input that reaches the top level ends the open prompt's line before the message,
// so in a terminal the two never share a line.
TEST(Cli, EndOfInputEndsThePromptLineBeforeTheMessage) {
  zerv::testing::GitRepo repo;
  repo.commit_file("a.txt", "a\n", "first");
  struct Case {
    std::vector<std::string> args;
    std::string input;
    std::string out_end;
  };
  // Empty input at the reset confirmation; "4" then end of input at the history picker's prompt;
  // and empty input at the copy-diff menu. Each prompt must be followed by a newline on stdout,
  // and the message must be exactly one line on stderr.
  const Case cases[] = {
      {{"git", "reset"}, "", "[y/N]: \n"},
      {{"git", "copy-diff"}, "4\n", "select from history): \n"},
      {{"git", "copy-diff"}, "", "(1-5): \n"},
  };
  for (const auto& c : cases) {
    const auto r = run_zerv({.args = c.args, .input = c.input, .cwd = repo.path()});
    EXPECT_EQ(r.exit_code, 1) << c.args[1];
    EXPECT_TRUE(r.out.ends_with(c.out_end)) << r.out;
    EXPECT_EQ(r.err, "EOF when reading a line\n");
  }
}

TEST(Cli, ClosestName) {
  const std::vector<std::string> names{"brief", "git", "comments", "setup", "first-run"};
  // An exact name returns itself; one letter dropped or two letters swapped still match; a name
  // with nothing close returns "".
  EXPECT_EQ(closest_name("comments", names), "comments");
  EXPECT_EQ(closest_name("coments", names), "comments");
  EXPECT_EQ(closest_name("setpu", names), "setup");
  EXPECT_EQ(closest_name("zzzzzz", names), "");
}

}  // namespace
}  // namespace zerv::app
