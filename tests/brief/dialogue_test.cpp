/*
 * Drives the interactive brief dialogue through the fixture's scripted console and fake AI
 * service, and compares the whole console output with text built from the constants below. Tests
 * queue answers and chat replies in the order a run consumes them: the file-selection reply
 * (`choose`) first, then the result (`reply`), then a third reply for the note name when the
 * result is saved. FakeClipboard and ScopedEnv change PATH and WAYLAND_DISPLAY to steer the copy
 * step. ReviewDialogue runs inside a git repository for the diff-review modes. Other tests cover
 * note names, the language taken from ZERV_LANG, and the zerv binary run end to end with piped
 * input.
 */
#include "brief/dialogue.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>

#include "brief/brief_fixture.h"
#include "platform/text.h"
#include "vcs/vcs_fixture.h"

namespace zerv::brief_forge {
namespace {

namespace fs = std::filesystem;

// Sixty "=" characters, printed above and below each heading.
const std::string kRule(60, '=');
const std::string kBanner =
    "\n" + kRule + "\nBrief Forge\n" + kRule + "\nPlease enter your task prompt:\n";
const std::string kTaskPrompt = "\nTask Prompt ";
const std::string kMenu =
    "\nSelect generation mode:\n"
    "1. Detailed - Include implementation suggestions and code examples\n"
    "2. Concise - Let AI decide implementation details\n"
    "3. Question Mode - Answer user questions based on project context\n"
    "4. Question (Concise) - Get brief answers based on project context\n"
    "5. Diff Review - Review git staged/unstaged changes with AI\n"
    "6. Diff Review (Concise) - Quick review of git changes\n"
    "7. Code Search - Find relevant code snippets in project\n";
const std::string kModePrompt = "\nChoose mode [1/2/3/4/5/6/7]: ";
const std::string kActionPrompt =
    "\nY-Confirm & Copy to Clipboard | N-Cancel | R-Retry | T-Save to MD file [Y/n/t/r]: ";
// Printed after every rejected answer at the mode, action and note prompts alike.
const std::string kInvalid = "Invalid choice. Please enter 1 or 2.\n";
const std::string kCancelled = "Operation cancelled.\n";
const std::string kFailed = "\nFailed to generate enhanced prompt.\n";
const std::string kNoFiles = "No files were selected. Operation cancelled.\n";
const std::string kNoteMenu =
    "\nWhat would you like to do next?\n1. I've read it, delete the file\n"
    "2. Keep the file and return to main menu\n";
const std::string kNotePrompt = "\nChoose an option [1/2]: ";
const std::string kRetryAsk =
    "\nEnter a new prompt to retry (or press Enter to use the original prompt):\nNew prompt ";
const std::string kRetrying = "\nRetrying with new prompt...\n";
// An answer that the scripted console turns into an interrupt; the dialogue then prints "Program
// cancelled".
const std::string kInterrupt(platform::ScriptedConsole::kInterrupt);

// The result block between rules, followed by the action prompt. The whole block is drawn again
// after each unknown action.
std::string screen(const std::string& result) {
  return "\n" + kRule + "\nEnhanced Prompt Result\n" + kRule + "\n" + result + "\n\n" + kRule +
         "\n" + kActionPrompt;
}

// Up to the mode prompt of a dialogue whose task was accepted.
const std::string kOpening = kBanner + kTaskPrompt + kMenu + kModePrompt;

// A directory of fake clipboard programs put first on PATH while the object lives.
class FakeClipboard {
 public:
  // Puts the temporary bin directory in front of PATH and unsets WAYLAND_DISPLAY, so the copy step
  // reaches the fake xclip. The script resets its own PATH to the system directories before
  // running cat, then stores its standard input in a file named copied beside itself.
  FakeClipboard()
      : path_("PATH", bin_.path().string() + ":" + std::getenv("PATH")),
        wayland_("WAYLAND_DISPLAY", std::nullopt) {
    const fs::path tool =
        bin_.write("xclip", "#!/bin/sh\nPATH=/usr/bin:/bin\ncat > \"$(dirname \"$0\")/copied\"\n");
    ::chmod(tool.c_str(), 0755);
  }
  // Reads what the most recent copy wrote; each copy overwrites the file.
  std::string copied() const { return bin_.read("copied"); }

 private:
  // Declared before path_, because members are built in declaration order and path_ reads
  // bin_.path(). The two ScopedEnv members are destroyed first and restore their variables.
  testing::TempDir bin_;
  testing::ScopedEnv path_;
  testing::ScopedEnv wayland_;
};

class Dialogue : public WithFakeAi {
 protected:
  // Gives the file selection a real file to choose, since the tests reply with "a.py".
  Dialogue() { project.write("a.py", "def a():\n    pass\n"); }
};

// The task's surrounding blanks are trimmed, an empty mode answer picks the detailed mode (its
// instruction appears in the second system prompt), and "N" cancels. Two requests are made:
// selection, then result.
TEST_F(Dialogue, DetailedRunFromTaskToCancel) {
  answers({"  Add a flag  ", "", "N"});
  choose({"a.py"});
  reply("Enhanced!\nSecond line");
  run_brief_forge();
  EXPECT_EQ(out(), kOpening + screen("Enhanced!\nSecond line") + kCancelled);
  ASSERT_EQ(chat_requests(), 2u);
  EXPECT_TRUE(user_of(0).starts_with("用户任务提示词：\nAdd a flag\n\n"));
  EXPECT_TRUE(user_of(1).starts_with("原始提示词：\nAdd a flag\n\n"));
  EXPECT_NE(system_of(1).find(prompts::DETAILED_INSTRUCTION), std::string::npos);
}

TEST_F(Dialogue, EarlyEndings) {
  struct Case {
    std::vector<std::string> answers;
    std::string output;
  };
  // A blank task ends at once. No input at all ends with the EOF error. An interrupt at the mode
  // prompt cancels. "8", "0", "five" and "1." are each rejected before the interrupt. No case
  // reaches the service.
  const Case cases[] = {
      {{" \t "}, kBanner + kTaskPrompt + "Prompt cannot be empty. Operation cancelled.\n"},
      {{}, kBanner + kTaskPrompt + "\nError: EOF when reading a line\n"},
      {{"task", kInterrupt}, kOpening + "\nProgram cancelled\n"},
      {{"task", "8", "0", "five", "1.", kInterrupt},
       kOpening + kInvalid + kModePrompt + kInvalid + kModePrompt + kInvalid + kModePrompt +
           kInvalid + kModePrompt + "\nProgram cancelled\n"},
  };
  for (const Case& c : cases) {
    // Assigning a fresh ScriptedConsole to the fixture member drops the previous output, so out()
    // holds only this case's text.
    console = platform::ScriptedConsole(c.answers);
    run_brief_forge();
    EXPECT_EQ(out(), c.output);
  }
  EXPECT_EQ(chat_requests(), 0u);
}

TEST_F(Dialogue, NoResultEndsWithTheFailureLine) {
  answers({"task", "2"});
  // An empty selection in mode 2 stops after the selection request, with kNoFiles and the failure
  // line.
  choose({});
  run_brief_forge();
  EXPECT_EQ(out(), kOpening + kNoFiles + kFailed);
  EXPECT_EQ(chat_requests(), 1u);

  console = platform::ScriptedConsole({"task", "3"});
  choose({"a.py"});
  // A result of only blanks counts as no result, so mode 3 prints just the failure line.
  reply(" \n ");
  run_brief_forge();
  EXPECT_EQ(out(), kOpening + kFailed);
}

TEST_F(Dialogue, UnknownActionShowsTheWholeScreenAgain) {
  // "save" and " yes please" are unknown actions and each redraws the screen; " n " is trimmed and
  // cancels.
  answers({"task", "7", "save", " yes please", " n "});
  choose({"a.py"});
  reply("Found it");
  run_brief_forge();
  EXPECT_EQ(out(), kOpening + screen("Found it") + kInvalid + screen("Found it") + kInvalid +
                       screen("Found it") + kCancelled);
  // Mode 7 sends the code-search system prompt; only its first ten characters are compared.
  EXPECT_EQ(system_of(1).substr(0, 10), prompts::CODE_SEARCH_SYSTEM_PROMPT.substr(0, 10));
}

TEST_F(Dialogue, CopyPutsTheResultOnTheClipboard) {
  const FakeClipboard clipboard;
  // An empty answer, "Y" and " yes " all confirm the copy. Each pass uses a fresh console and a
  // fresh pair of replies.
  for (const std::string answer : {"", "Y", " yes "}) {
    console = platform::ScriptedConsole({"task", "1", answer});
    choose({"a.py"});
    reply("Copy me\n  exactly");
    run_brief_forge();
    EXPECT_EQ(out(), kOpening + screen("Copy me\n  exactly") +
                         "Enhanced prompt has been copied to clipboard!\n");
    // The copied text matches the result byte for byte, including the second line's leading
    // blanks.
    EXPECT_EQ(clipboard.copied(), "Copy me\n  exactly");
  }
}

// The AI's text is shown with its escape codes visible; the clipboard and the note get it
// without them.
TEST_F(Dialogue, EscapeCodesOfTheResultAreShownVisiblyAndNeitherCopiedNorSaved) {
  const FakeClipboard clipboard;
  // The result holds an ESC ... BEL sequence, a CR LF pair and an ESC [ sequence.
  const std::string result = "Title\x1b]0;PWNED\x07\r\nBody\x1b[2J";
  answers({"task", "1", "y"});
  choose({"a.py"});
  reply(result);
  run_brief_forge();
  // On screen, ESC and BEL appear as the literal text \x1b and \x07, and the CR before LF is gone.
  EXPECT_EQ(out(), kOpening + screen("Title\\x1b]0;PWNED\\x07\nBody\\x1b[2J") +
                       "Enhanced prompt has been copied to clipboard!\n");
  // In the copied text the ESC and BEL bytes are removed and their printable remainder stays.
  EXPECT_EQ(clipboard.copied(), "Title]0;PWNED\nBody[2J");

  // "t" saves and "2" keeps the note; the second reply, "note", becomes the name note.md.
  console = platform::ScriptedConsole({"task", "1", "t", "2"});
  choose({"a.py"});
  reply(result);
  reply("note");
  run_brief_forge();
  EXPECT_EQ(project.read("note.md"), "# AI Answer\n\nTitle]0;PWNED\nBody[2J\n");
}

TEST_F(Dialogue, CopyWithoutAClipboardToolAsksForAManualCopy) {
  const testing::TempDir empty;
  // PATH points to an empty directory, so no clipboard tool can be found and the manual-copy
  // message follows the screen.
  const testing::ScopedEnv path("PATH", empty.path().string());
  const testing::ScopedEnv wayland("WAYLAND_DISPLAY", std::nullopt);
  answers({"task", "1", "y"});
  choose({"a.py"});
  reply("Result");
  run_brief_forge();
  EXPECT_EQ(out(), kOpening + screen("Result") +
                       "The clipboard tool (wl-copy, xclip, xsel, pbcopy or clip.exe) is not "
                       "installed. Cannot copy to clipboard automatically.\n"
                       "Please copy the above prompt manually.\n");
}

TEST_F(Dialogue, SaveWritesTheNoteUnderTheProposedNameAndDeletesItOnRequest) {
  // "3" is not a note-menu choice and draws kInvalid; "1" then deletes the file.
  answers({"task", "1", "t", "3", "1"});
  choose({"a.py"});
  // 450 'r', a newline and 149 's' make 600 characters, so the first 500 are the r run, the
  // newline and 49 's'.
  const std::string result = std::string(450, 'r') + "\n" + std::string(149, 's');
  reply(result);
  // The fenced reply is reduced to the bare name my-note.
  reply("```\nmy-note\n```");
  run_brief_forge();
  EXPECT_EQ(out(), kOpening + screen(result) + "Answer has been saved to my-note.md file!\n" +
                       kNoteMenu + kNotePrompt + kInvalid + kNotePrompt +
                       "File my-note.md has been deleted\n");
  EXPECT_FALSE(fs::exists(project.path() / "my-note.md"));

  ASSERT_EQ(chat_requests(), 3u);
  // Only the name request is checked for its temperature.
  EXPECT_EQ(temperature_of(2), 0.3);
  // A newline followed by the 20-space indent that separates the lines of both name prompts.
  const std::string joint = "\n" + std::string(20, ' ');
  EXPECT_EQ(system_of(2),
            "你是一个文件名生成助手。用户要求将AI的回答保存为Markdown文件。" + joint +
                "请根据回答的内容，生成一个简洁、描述性的Markdown文件名（不包含.md后缀）。" +
                joint + "文件名要求：" + joint + "1. 简洁明了，反映内容主题" + joint +
                "2. 使用连字符（-）连接单词，不要空格" + joint + "3. 全部使用小写字母" + joint +
                "4. 不超过4-5个单词" + joint + "5. 只返回文件名，不要其他任何内容" + joint + joint +
                "Please generate a concise filename in English.");
  // The name request carries the first 500 characters only.
  EXPECT_EQ(user_of(2), "请将以下AI回答内容生成一个合适的文件名：" + joint + joint +
                            result.substr(0, 500) + joint + joint +
                            "只返回文件名（不包含.md后缀）。");
}

TEST_F(Dialogue, SaveDropsDirectionMarksFromTheProposedName) {
  answers({"task", "1", "t", ""});
  choose({"a.py"});
  reply("Result text");
  // The name contains a right-to-left override before "gpj.exe".
  reply("invoice\u202egpj.exe");
  run_brief_forge();
  EXPECT_EQ(out(), kOpening + screen("Result text") +
                       "Answer has been saved to invoicegpj.exe.md file!\n" + kNoteMenu +
                       kNotePrompt);
  EXPECT_EQ(project.read("invoicegpj.exe.md"), "# AI Answer\n\nResult text\n");
}

TEST_F(Dialogue, SaveNeverReplacesAnExistingFile) {
  // Both the plain name and its "-2" variant already exist, so the new note is numbered 3 and
  // neither existing file changes.
  project.write("my-note.md", "precious");
  project.write("my-note-2.md", "also precious");
  answers({"task", "1", "t", ""});
  choose({"a.py"});
  reply("Result text");
  reply("my-note");
  run_brief_forge();
  EXPECT_EQ(out(), kOpening + screen("Result text") +
                       "Answer has been saved to my-note-3.md file!\n" + kNoteMenu + kNotePrompt);
  EXPECT_EQ(project.read("my-note.md"), "precious");
  EXPECT_EQ(project.read("my-note-2.md"), "also precious");
  EXPECT_EQ(project.read("my-note-3.md"), "# AI Answer\n\nResult text\n");
}

TEST_F(Dialogue, SaveWithoutAProposedNameUsesTheDefault) {
  // An upper-case "T" also saves.
  answers({"task", "1", "T", "2"});
  choose({"a.py"});
  reply("Result");
  // The name request gets a reply with no choice, so the fallback message is printed and the
  // default ai-answer.md is used.
  reply_without_choices();
  run_brief_forge();
  EXPECT_EQ(out(), kOpening + screen("Result") +
                       "生成文件名失败，使用默认文件名...\n"
                       "Answer has been saved to ai-answer.md file!\n" +
                       kNoteMenu + kNotePrompt);
  EXPECT_EQ(project.read("ai-answer.md"), "# AI Answer\n\nResult\n");
}

TEST_F(Dialogue, SaveFailuresEndWithTheErrorLine) {
  answers({"task", "1", "t"});
  choose({"a.py"});
  reply("Result");
  // The name request fails with status 500, which ends the run with the error line right after the
  // screen.
  service.reply_chat(FakeAiService::error(500, "down"));
  run_brief_forge();
  EXPECT_TRUE(out().starts_with(kOpening + screen("Result") + "\nError: API call failed: "))
      << out();
  // After the failed save, a.py is still the first entry listed in the project directory.
  EXPECT_EQ(fs::directory_iterator(project.path())->path().filename(), "a.py");
}

TEST(NoteName, CleanedToAPlainVisibleNameInTheWorkingDirectory) {
  struct Case {
    const char* reply;
    const char* name;
  };
  // Fences, labels, quotes and one trailing ".md" are stripped, and only the last path component
  // is kept. "Plan.MD" still gains ".md", so that check is case-sensitive. "..", dot-files and
  // names with line breaks, tabs, DEL or C1 controls give ai-answer.md. An empty result gives
  // ".md". Invisible characters are removed before the dot-file check, so a zero-width space
  // before ".bashrc" still gives the default.
  const Case cases[] = {
      {"```\nrefactor-plan\n```", "refactor-plan.md"},
      {"```markdown\nplan\n```", "plan.md"},
      {"  plan.md \n", "plan.md"},
      {"Plan.MD", "Plan.MD.md"},
      {"Two Words", "Two Words.md"},
      {"```", ".md"},
      {"", ".md"},
      {"docs/notes/plan", "plan.md"},
      {"/etc/passwd", "passwd.md"},
      {"..\\..\\evil", "evil.md"},
      {"../..", "ai-answer.md"},
      {"..", "ai-answer.md"},
      {".bashrc", "ai-answer.md"},
      {"line\nbreak", "ai-answer.md"},
      {"tab\there", "ai-answer.md"},
      {"del\x7f", "ai-answer.md"},
      {"csi\u009b31m-red", "ai-answer.md"},  // a C1 control: 8-bit terminal escape
      {"\u00e9t\u00e9-\u7b14\u8bb0", "\u00e9t\u00e9-\u7b14\u8bb0.md"},
      // What commonly surrounds a proposed name goes first: quotes, backticks, a label and
      // the suffix already written.
      {"Filename: add-function-answer.md", "add-function-answer.md"},
      {"`add-function-answer.md`", "add-function-answer.md"},
      {"\"add-function-answer\"", "add-function-answer.md"},
      {"'plan'", "plan.md"},
      {"File name: `plan.md`", "plan.md"},
      {"\u201cplan\u201d", "plan.md"},
      {"\u6587\u4ef6\u540d\uff1a\u7b14\u8bb0", "\u7b14\u8bb0.md"},
      {"```\nFilename: \"plan.md\"\n```", "plan.md"},
      {"fix:colon", "fix:colon.md"},  // no blank after the colon: no label
      {"v2: plan", "v2: plan.md"},    // a digit: no label
      {"Filename:", "Filename:.md"},  // nothing after the label
      // Direction marks and what shows nothing leave the name, so it reads as it is.
      {"invoice\u202egpj.exe", "invoicegpj.exe.md"},
      {"\u2067plan\u2069\u200e\u200f\u061c", "plan.md"},
      {"pl\u200ba\ufe0fn\U000E0100\u17b4\u3164\u2800\U000E0041", "plan.md"},
      {"\u200b.bashrc", "ai-answer.md"},
      {"plan.m\u200bd", "plan.md"},
      {"\u200b", ".md"},
  };
  for (const Case& c : cases) EXPECT_EQ(detail::note_name_from_reply(c.reply), c.name) << c.reply;
}

TEST_F(BriefTest, LongNoteNamesAreCutToFitTheNameLimitWithTheirNumber) {
  std::string cjk90;
  // Each character is three bytes, so 90 of them take 270 bytes.
  for (int i = 0; i < 90; ++i) cjk90 += "\u7b14";  // 3 bytes each
  struct Case {
    std::string reply;
    std::string name;
  };
  // The name before ".md" is kept to at most 247 bytes without splitting a character: 82 CJK
  // characters take 246 bytes, "x" plus 82 takes 247, and "xy" plus 82 would take 248, so one
  // character goes and 245 remain. The 300 'a' reply is cut to 247.
  const Case cases[] = {
      {cjk90, cjk90.substr(0, 82 * 3) + ".md"},
      {cjk90 + ".md", cjk90.substr(0, 82 * 3) + ".md"},
      {std::string(300, 'a'), std::string(247, 'a') + ".md"},
      {std::string(247, 'a'), std::string(247, 'a') + ".md"},
      {"x" + cjk90, "x" + cjk90.substr(0, 82 * 3) + ".md"},
      {"xy" + cjk90, "xy" + cjk90.substr(0, 81 * 3) + ".md"},
  };
  for (const Case& c : cases) {
    const std::string name = detail::note_name_from_reply(c.reply);
    EXPECT_EQ(name, c.name) << c.reply;
    // write_note returns the name it used. Writing the same name again gives the "-2" variant,
    // which still fits after the cut.
    EXPECT_EQ(detail::write_note(name, "answer"), name);
    EXPECT_EQ(detail::write_note(name, "answer"), name.substr(0, name.size() - 3) + "-2.md");
    EXPECT_EQ(project.read(name), "# AI Answer\n\nanswer\n");
    // Clears the directory, because later cases reuse the same names.
    for (const auto& entry : fs::directory_iterator(project.path())) fs::remove(entry.path());
  }
}

// Mode 1, then "r" with an empty answer to reuse the original task, then mode 6, then "n". Request
// 2 is the retry's selection and request 3 is the concise review.
TEST_F(Dialogue, RetryWithTheFirstPromptInAReviewMode) {
  const vcs_tasks::GitSettingsIsolated isolated;
  const testing::GitRepo repo;
  const testing::ChangeDir into(repo.path());
  repo.commit_file("a.py", "x = 1\n", "first");
  repo.commit_file("b.py", "y = 1\n", "second");
  repo.write("a.py", "x = 2\n");
  repo.git({"add", "a.py"});
  repo.write("b.py", "y = 2\n");  // unstaged: never used while something is staged
  // Line ends are translated so the diff compares equal to the text embedded in the request.
  const std::string staged = platform::translate_line_ends(repo.git({"diff", "--cached"}));

  answers({"task", "1", "r", "", "6", "n"});
  choose({"a.py"});
  reply("First");
  choose({"a.py"});
  reply("Second");
  run_brief_forge();
  EXPECT_EQ(out(), kOpening + screen("First") + kRetryAsk + kMenu + kModePrompt + kRetrying +
                       screen("Second") + kCancelled);
  ASSERT_EQ(chat_requests(), 4u);
  EXPECT_TRUE(user_of(2).starts_with("用户任务提示词：\ntask\n\n"));
  EXPECT_TRUE(system_of(3).starts_with(prompts::REVIEW_CONCISE_SYSTEM_PROMPT));
  EXPECT_NE(user_of(3).find("```diff\n" + staged + "\n```"), std::string::npos);
  EXPECT_TRUE(user_of(3).starts_with("用户审查要求：\ntask\n\n"));
}

TEST_F(Dialogue, RetryThatFindsNoFileEndsTheDialogue) {
  // The retry's selection reply is empty, so the dialogue prints kNoFiles and "Retry failed." and
  // makes no result request.
  answers({"task", "1", "r", "other task", "1"});
  choose({"a.py"});
  reply("First");
  choose({});
  run_brief_forge();
  EXPECT_EQ(out(), kOpening + screen("First") + kRetryAsk + kMenu + kModePrompt + kRetrying +
                       kNoFiles + "Retry failed.\n");
  EXPECT_EQ(chat_requests(), 3u);
  EXPECT_TRUE(user_of(2).starts_with("用户任务提示词：\nother task\n\n"));
}

TEST_F(Dialogue, TwoRetriesThenCopyTheLatest) {
  const FakeClipboard clipboard;
  // Retries first with "second task" in mode 2, then with an empty answer in mode 3, and finally
  // copies.
  answers({"task", "1", "r", "second task", "2", "r", "", "3", "y"});
  for (const char* result : {"R1", "R2", "R3"}) {
    choose({"a.py"});
    reply(result);
  }
  run_brief_forge();
  EXPECT_EQ(out(), kOpening + screen("R1") + kRetryAsk + kMenu + kModePrompt + kRetrying +
                       screen("R2") + kRetryAsk + kMenu + kModePrompt + kRetrying + screen("R3") +
                       "Enhanced prompt has been copied to clipboard!\n");
  EXPECT_EQ(clipboard.copied(), "R3");
  // An empty answer falls back to the first task, not to the previous retry's.
  EXPECT_TRUE(user_of(2).starts_with("用户任务提示词：\nsecond task\n\n"));
  EXPECT_TRUE(user_of(4).starts_with("用户任务提示词：\ntask\n\n"));
  EXPECT_TRUE(system_of(5).starts_with(prompts::QUESTION_SYSTEM_PROMPT));
}

class ReviewDialogue : public Dialogue {
 protected:
  // The constructor body runs after the members, so the commit is made inside the repository that
  // `into` has already entered. The a.py written by Dialogue sits in the project directory, not in
  // the repository.
  ReviewDialogue() { repo.commit_file("a.py", "x = 1\n", "first"); }
  vcs_tasks::GitSettingsIsolated isolated;
  testing::GitRepo repo;
  testing::ChangeDir into{repo.path()};
};

TEST_F(ReviewDialogue, NoChangesAtAll) {
  // The mode answer " 5 " is trimmed. With neither staged nor unstaged changes, the run cancels
  // before any request.
  answers({"task", " 5 "});
  run_brief_forge();
  EXPECT_EQ(out(), kOpening +
                       "\nGetting git diff...\nNo staged changes found\n"
                       "No git changes found. Operation cancelled.\n");
  EXPECT_EQ(chat_requests(), 0u);
}

TEST_F(ReviewDialogue, UnstagedChangesAreReviewed) {
  repo.write("a.py", "x = 2\n");
  const std::string unstaged = platform::translate_line_ends(repo.git({"diff"}));
  answers({"review please", "5", "n"});
  choose({"a.py"});
  reply("Looks fine");
  run_brief_forge();
  // The reported line count comes from splitting the unstaged diff on LF.
  const std::size_t pieces = platform::split_lines_lf(unstaged).size();
  EXPECT_EQ(out(), kOpening +
                       "\nGetting git diff...\nNo staged changes found\nFound unstaged changes\n"
                       "\nDiff contains " +
                       std::to_string(pieces) + " lines\n" + screen("Looks fine") + kCancelled);
  EXPECT_TRUE(system_of(1).starts_with(prompts::REVIEW_SYSTEM_PROMPT));
  EXPECT_NE(user_of(1).find("```diff\n" + unstaged + "\n```"), std::string::npos);
}

TEST_F(ReviewDialogue, StagedChangesWithoutAChosenFile) {
  repo.write("a.py", "x = 2\n");
  repo.git({"add", "a.py"});
  answers({"task", "6"});
  // Staged changes are found, but the empty selection ends the run after one request.
  choose({});
  run_brief_forge();
  EXPECT_TRUE(out().starts_with(kOpening + "\nGetting git diff...\nFound staged changes\n"
                                           "\nDiff contains "));
  EXPECT_TRUE(out().ends_with(" lines\n" + kNoFiles + kFailed)) << out();
  EXPECT_EQ(chat_requests(), 1u);
}

// zerv's own working directories never reach the AI in a review, staged or unstaged: not
// the project's .zerv at any depth, nor one in a submodule whose changes git shows inline.
TEST_F(ReviewDialogue, OwnWorkingDirectoriesAreLeftOutOfTheReviewedDiff) {
  testing::GitRepo inner;
  inner.commit_file(".zerv/comments.json", "INNER-ZERV-OLD\n", "inner");
  inner.commit_file("a.txt", "inner old\n", "inner a");
  repo.git(
      {"-c", "protocol.file.allow=always", "submodule", "add", "-q", inner.path().string(), "sub"});
  repo.git({"config", "diff.submodule", "diff"});
  repo.commit_file(".zerv/comments.json", "TOP-ZERV-OLD\n", "own");
  repo.commit_file("deep/er/.zerv/comments.json", "DEEP-ZERV-OLD\n", "deep");
  const fs::path sub = repo.path() / "sub";
  // The unstaged pass uses mode 6 and the staged pass mode 5. Each pass writes new content to
  // a.py, to each .zerv file and to the submodule.
  for (const bool staged : {false, true}) {
    SCOPED_TRACE(staged ? "staged" : "unstaged");
    repo.write("a.py", staged ? "x = 3\n" : "x = 2\n");
    repo.write(".zerv/comments.json", "TOP-ZERV-NEW\n");
    repo.write("deep/er/.zerv/comments.json", "DEEP-ZERV-NEW\n");
    repo.write("sub/.zerv/comments.json", "INNER-ZERV-NEW\n");
    repo.write("sub/a.txt", "INNER-A-NEW\n");
    if (staged) {
      // Commits inside the submodule with an inline identity, so that `add -A` stages a new
      // submodule commit whose change the diff shows.
      ASSERT_EQ(testing::run_in(sub, {"git", "-c", "user.name=T", "-c", "user.email=t@e", "commit",
                                      "-qam", "inner change"})
                    .exit_code,
                0);
      repo.git({"add", "-A"});
    }
    answers({"review please", staged ? "5" : "6", "n"});
    choose({"a.py"});
    reply("Looks fine");
    // Request indices keep growing across passes, so the review request of this pass is before +
    // 1.
    const std::size_t before = chat_requests();
    EXPECT_EQ(run_brief_forge(), Outcome::done) << out();
    ASSERT_EQ(chat_requests(), before + 2);
    const std::string sent = user_of(before + 1);
    EXPECT_NE(sent.find(staged ? "+x = 3" : "+x = 2"), std::string::npos) << sent;
    EXPECT_NE(sent.find("+INNER-A-NEW"), std::string::npos) << sent;
    for (const char* own : {"ZERV-OLD", "ZERV-NEW", ".zerv"}) {
      EXPECT_EQ(sent.find(own), std::string::npos) << own << "\n" << sent;
    }
  }
}

TEST_F(ReviewDialogue, ADiffThatIsNotUtf8IsReviewedWithAReplacementForEachInvalidByte) {
  // Bytes 0xE9 and 0xFF do not form valid UTF-8.
  repo.write("a.py", "caf\xe9\xff\n");
  answers({"task", "5", "n"});
  choose({"a.py"});
  reply("Looks fine");
  EXPECT_EQ(run_brief_forge(), Outcome::done);
  // Each invalid byte becomes one U+FFFD, and the run is not treated as an error or as having no
  // changes.
  EXPECT_NE(user_of(1).find("\n+caf\uFFFD\uFFFD\n"), std::string::npos) << user_of(1);
  EXPECT_EQ(out().find("Error getting git diff"), std::string::npos) << out();
  EXPECT_EQ(out().find("No git changes found"), std::string::npos) << out();
}

TEST_F(ReviewDialogue, AnyOtherFailureToGetTheDiffEndsTheRunWithItsErrorLine) {
  repo.write("a.py", "x = 2\n");
  testing::TempDir no_programs;
  // With PATH set to an empty directory, git cannot be started; the run fails with the error line
  // and no request.
  const testing::ScopedEnv path("PATH", no_programs.path().string());
  answers({"task", "5"});
  EXPECT_EQ(run_brief_forge(), Outcome::failed);
  EXPECT_EQ(out(), kOpening +
                       "\nGetting git diff...\n"
                       "Error getting git diff: cannot run git: program not found\n");
  EXPECT_EQ(chat_requests(), 0u);
}

// An index that git cannot read is a failure, not "no changes": git's line, status 1.
TEST_F(ReviewDialogue, AnUnreadableIndexEndsTheRunWithGitsErrorAndStatusOne) {
  repo.write("a.py", "x = 2\n");
  // Overwrites the index with four bytes, which git refuses to read.
  repo.write(".git/index", "DIRC");
  // Runs the zerv binary so that the process exit status can be checked; the environment points
  // the AI settings at the fake service.
  const auto result = testing::run_zerv(
      {.args = {"brief"},
       .input = "task\n5\n",
       .cwd = repo.path(),
       .env = {{"AI_API_KEY", "k"}, {"AI_API_URL", service.url()}, {"AI_MODEL", "m"}}});
  EXPECT_EQ(result.exit_code, 1) << result.out << result.err;
  EXPECT_NE(result.out.find("Error getting git diff: "), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("index file smaller than expected"), std::string::npos) << result.out;
  EXPECT_EQ(result.out.find("No git changes found"), std::string::npos) << result.out;
  EXPECT_EQ(chat_requests(), 0u);
}

TEST(StandaloneStart, LanguageFromTheEnvironment) {
  struct Case {
    std::optional<std::string> value;
    const char* language;
  };
  // Expected language for each ZERV_LANG value. Unset, empty and unknown values give "en".
  const Case cases[] = {
      {std::nullopt, "en"}, {"", "en"},      {"en", "en"},    {"fr", "en"},    {" zh", "en"},
      {"ZH", "zh"},         {"Zh-CN", "zh"}, {"ZH_TW", "zh"}, {"zh-TW", "en"}, {"zh_CN", "en"},
  };
  testing::TempDir project;
  const testing::ChangeDir here(project.path());
  for (const Case& c : cases) {
    const testing::ScopedEnv lang("ZERV_LANG", c.value);
    // Set to "xx" first, so the check sees only what run_standalone chose.
    lingua::set_language("xx");
    // A single empty task ends each run at the empty-prompt message.
    platform::ScriptedConsole console({""});
    const platform::ConsoleOverride over(console);
    run_standalone();
    EXPECT_EQ(lingua::get_language(), c.language) << c.value.value_or("<unset>");
  }
  lingua::set_language("en");
}

TEST(BriefCommand, EndToEndWithPipedAnswers) {
  FakeAiService service;
  // The selection reply is JSON inside a fence, followed by the result.
  service.reply_chat(FakeAiService::chat("```json\n{\"files\": [\"src/app.py\"]}\n```"));
  service.reply_chat(FakeAiService::chat("最终结果"));
  testing::TempDir project;
  project.write("src/app.py", "# the app\ndef run():\n    pass\n");
  const auto result = testing::run_zerv({.args = {"brief"},
                                         .input = "Explain run\n3\nn\n",
                                         .cwd = project.path(),
                                         .env = {{"AI_API_KEY", "k"},
                                                 {"AI_API_URL", service.url()},
                                                 {"AI_MODEL", "m"},
                                                 {"ZERV_LANG", "zh"}}});
  EXPECT_EQ(result.exit_code, 0) << result.err;
  EXPECT_NE(result.out.find("提示词增强"), std::string::npos) << result.out;
  EXPECT_NE(result.out.find("增强提示词结果\n" + kRule + "\n最终结果\n"), std::string::npos)
      << result.out;
  EXPECT_TRUE(result.out.ends_with("操作已取消。\n")) << result.out;
  const auto requests = service.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto selection = requests[0].json();
  EXPECT_EQ(selection["model"], "m");
  // The selection request lists the file with its definition and its leading comment.
  EXPECT_NE(selection["messages"][1]["content"].get<std::string>().find(
                "📄 src/app.py\n  ├─ 定义: run\n  └─ 注释: the app"),
            std::string::npos);
  // The result request carries the chosen file's content.
  EXPECT_NE(requests[1].json()["messages"][1]["content"].get<std::string>().find(
                "## src/app.py\n```\n# the app\n"),
            std::string::npos);

  // An extra argument makes the command exit with status 2.
  const auto extra = testing::run_zerv({.args = {"brief", "now"}, .cwd = project.path()});
  EXPECT_EQ(extra.exit_code, 2);
}

}  // namespace
}  // namespace zerv::brief_forge
