// The git commands run as a user's script runs them: the answers end where the closing pause
// waits, and the command's status is how its action ended.
#include <sys/stat.h>

#include <cstdlib>
#include <functional>

#include "platform/process.h"
#include "support/fake_ai_service.h"
#include "support/fixtures.h"
#include "vcs/vcs_fixture.h"

namespace zerv::vcs_tasks {
namespace {

using testing::FakeAiService;

const std::string kPauseLine = "Press Enter to continue...\n";
const std::string kEndOfInput = "EOF when reading a line";

// A repository with one pushed commit, an unpushed one, an edit to a tracked file and a bare
// remote; a fake AI service; a PATH whose xclip is a script of the test's choosing.
class Scene {
 public:
  Scene() {
    testing::run_in(remote.path(), {"git", "init", "-q", "--bare", "-b", "main"});
    repo.commit_file("a.txt", "a\n", "first");
    repo.git({"remote", "add", "origin", remote.path().string()});
    repo.git({"push", "-q", "-u", "origin", "main"});
    repo.commit_file("b.txt", "b\n", "second");
    repo.write("a.txt", "a\nedited\n");
  }

  // xclip that saves what it is given.
  void saving_clipboard() const {
    clipboard_tool("cat > \"" + (bin.path() / "clipboard").string() + "\"\n");
  }
  // xclip that cannot reach a display.
  void failing_clipboard() const {
    clipboard_tool("cat >/dev/null\necho 'Error: Can'\\''t open display: (null)' >&2\nexit 1\n");
  }
  std::string clipboard() const { return bin.read("clipboard"); }

  // The remote's branch is the local one.
  bool pushed() const {
    return testing::run_in(remote.path(), {"git", "rev-parse", "main"}).out ==
           repo.git({"rev-parse", "HEAD"});
  }
  std::string head_subject() const {
    return platform::strip(repo.git({"log", "-1", "--format=%s"}));
  }

  platform::ProcessResult run(const std::string& command, const std::string& input) const {
    return testing::run_zerv({.args = {"git", command},
                              .input = input,
                              .cwd = repo.path(),
                              .env = {{"PATH", bin.path().string() + ":" + std::getenv("PATH")},
                                      {"WAYLAND_DISPLAY", std::nullopt},
                                      {"TERM", "dumb"},
                                      {"AI_API_KEY", "sk-commit-test-key"},
                                      {"AI_API_URL", service.url()}}});
  }

  GitSettingsIsolated isolated;
  testing::TempDir remote;
  testing::GitRepo repo;
  testing::TempDir bin;
  FakeAiService service;

 private:
  void clipboard_tool(const std::string& body) const {
    const auto file = bin.write("xclip", "#!/bin/sh\nPATH=/usr/bin:/bin\n" + body);
    ::chmod(file.c_str(), 0755);
  }
};

TEST(ClosingPause, EndOfInputThereLeavesTheOutcomeOfTheAction) {
  struct Case {
    std::string name, command, input;
    std::function<void(Scene&)> prepare;
    int status;
    std::function<void(const Scene&, const std::string& out)> check;
  };
  const auto nothing = [](Scene&) {};
  const Case cases[] = {
      {"push", "push", "y\n", nothing, 0,
       [](const Scene& s, const std::string& out) {
         EXPECT_TRUE(s.pushed());
         EXPECT_NE(out.find("Successfully pushed to remote repository!\n" + kPauseLine),
                   std::string::npos);
       }},
      {"push declined", "push", "n\n", nothing, 0,
       [](const Scene& s, const std::string&) { EXPECT_FALSE(s.pushed()); }},
      {"push refused", "push", "y\n",
       [](Scene& s) {
         const auto hook = s.remote.write("hooks/pre-receive", "#!/bin/sh\nexit 1\n");
         ::chmod(hook.c_str(), 0755);
       },
       1,
       [](const Scene& s, const std::string& out) {
         EXPECT_FALSE(s.pushed());
         EXPECT_NE(out.find("Error pushing to remote: "), std::string::npos);
       }},
      {"reset", "reset", "y\n", nothing, 0,
       [](const Scene& s, const std::string&) { EXPECT_EQ(s.repo.read("a.txt"), "a\n"); }},
      {"reset declined", "reset", "n\n", nothing, 0,
       [](const Scene& s, const std::string&) { EXPECT_EQ(s.repo.read("a.txt"), "a\nedited\n"); }},
      {"copy-diff", "copy-diff", "2\n", [](Scene& s) { s.saving_clipboard(); }, 0,
       [](const Scene& s, const std::string&) { EXPECT_EQ(s.clipboard(), s.repo.git({"diff"})); }},
      {"copy-diff, failing clipboard", "copy-diff", "2\n", [](Scene& s) { s.failing_clipboard(); },
       1,
       [](const Scene& s, const std::string& out) {
         const std::string rule60(60, '=');
         EXPECT_NE(out.find("Error copying diff: xclip: Can't open display: (null)\n\n" + rule60 +
                            "\nDiff content:\n" + rule60 + "\n" + s.repo.git({"diff"}) + "\n" +
                            rule60 + "\n" + kPauseLine),
                   std::string::npos);
       }},
      {"commit, no push", "commit", "y\n\nn\n", nothing, 0,
       [](const Scene& s, const std::string&) {
         EXPECT_EQ(s.head_subject(), FakeAiService::kDefaultChatContent);
         EXPECT_FALSE(s.pushed());
       }},
      {"commit and push", "commit", "y\n\n\n\n", nothing, 0,
       [](const Scene& s, const std::string&) {
         EXPECT_EQ(s.head_subject(), FakeAiService::kDefaultChatContent);
         EXPECT_TRUE(s.pushed());
       }},
      {"commit declined", "commit", "y\nn\n", nothing, 0,
       [](const Scene& s, const std::string&) { EXPECT_EQ(s.head_subject(), "second"); }},
      {"history without commits", "history", "",
       [](Scene& s) {
         s.repo.git({"checkout", "-q", "--orphan", "fresh"});
       },
       0,
       [](const Scene&, const std::string& out) {
         EXPECT_NE(out.find("No commits found in this repository.\n" + kPauseLine),
                   std::string::npos);
       }},
  };
  for (const auto& c : cases) {
    Scene scene;
    c.prepare(scene);
    const auto run = scene.run(c.command, c.input);
    EXPECT_EQ(run.exit_code, c.status) << c.name << "\n" << run.out << run.err;
    // The pause was the last thing shown, and its line was ended.
    EXPECT_TRUE(run.out.ends_with(kPauseLine)) << c.name << "\n" << run.out;
    EXPECT_EQ(run.out.find(kEndOfInput), std::string::npos) << c.name << "\n" << run.out;
    EXPECT_EQ(run.err, "") << c.name;
    c.check(scene, run.out);
  }
}

// End of input where the user decides something is still an error: the history's command
// prompt after a pause in the middle of the view ended by the end of input.
TEST(ClosingPause, EndOfInputAtAQuestionStaysAnError) {
  Scene scene;
  const auto run = scene.run("history", "p\n");
  EXPECT_EQ(run.exit_code, 1);
  EXPECT_NE(run.out.find("Already on the first page.\nPress Enter to continue...\n"),
            std::string::npos)
      << run.out;
  EXPECT_TRUE(run.out.ends_with(
      "Enter command (n/p/q): Error loading commit history: " + kEndOfInput + "\n" + kPauseLine))
      << run.out;

  const auto reset = scene.run("reset", "");
  EXPECT_EQ(reset.exit_code, 1);
  EXPECT_EQ(reset.err, kEndOfInput + "\n");
  EXPECT_EQ(scene.repo.read("a.txt"), "a\nedited\n");
}

}  // namespace
}  // namespace zerv::vcs_tasks
