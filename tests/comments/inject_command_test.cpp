/*
 * Tests the comment-injection command end to end: its text table, the one-shot confirmation
 * prompt, and whole runs in a temporary directory. Each run writes .zerv/comments.json and some
 * source files, then calls inject_comments_from_files with canned answers on a ScriptedConsole. It
 * compares the exact console output and the files' bytes afterwards. ConsoleOverride routes the
 * command's reads and prints to the scripted console while it is alive, so both objects must
 * outlive the call under test.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comments/remark_planter.h"
#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "support/fixtures.h"

namespace zerv::remark_planter {
namespace {

using platform::ConsoleOverride;
using platform::ScriptedConsole;
using testing::ChangeDir;
using testing::TempDir;

// The 80-character rule that frames the warning heading above and below.
const std::string kRule(80, '=');

// The whole screen printed before the answer is read; it ends without a newline because the answer
// follows on the same line, and the tests append the cancellation lines to it.
const std::string kWarningScreen =
    "\n" + kRule + "\n⚠️  DANGER WARNING\n" + kRule +
    "\nThis operation will MODIFY your source code files and CANNOT BE UNDORED!\n\n"
    "  • This will overwrite existing comments in your source files\n"
    "  • Only single-line comments (with specific line numbers) will be injected\n"
    "  • Multi-line comment ranges (like \"1-3\") will be ignored\n"
    "  • This operation is IRREVERSIBLE and may damage your code\n"
    "  • Please backup your code before proceeding\n\n"
    "⚠️  Please create a backup of your code before this operation!\n\n"
    "Type \"CONFIRM\" to proceed with comment injection: ";

TEST(PlanterTexts, LookUpTheOwnEnglishTable) {
  // An unknown key comes back as itself. An extra argument is ignored: {3, 4} fills one
  // placeholder and gives 3. An argument holding "{}" is inserted as it stands, not formatted
  // again.
  EXPECT_EQ(t("no_such_key"), "no_such_key");
  EXPECT_EQ(t("comment_file_path"), "Comments file path: {}");
  EXPECT_EQ(t("files_modified_count", {3, 4}), "Number of files modified: 3");
  EXPECT_EQ(t("comment_injection_error", {"a {} b"}), "Error during comment injection: a {} b");
  EXPECT_EQ(t("invalid_confirmation"), "Invalid confirmation. Operation cancelled.");
  // The warning has five bullet lines; index 2 is the third, the multi-line rule.
  EXPECT_EQ(t_list("warning_details").size(), 5u);
  EXPECT_EQ(t_list("warning_details")[2],
            "• Multi-line comment ranges (like \"1-3\") will be ignored");
}

TEST(Confirmation, ReadsOneAnswer) {
  struct Case {
    const char* answer;
    bool confirmed;
    bool invalid_line;
  };
  // The answer is trimmed of spaces and tabs, then compared exactly with "CONFIRM". Wrong letter
  // case, an empty line and "yes" print the invalid-confirmation line. "cancel", "C", "NO" and " n
  // " are refused without it.
  const Case cases[] = {
      {"CONFIRM", true, false}, {" \tCONFIRM \t", true, false}, {"confirm", false, true},
      {"Confirm", false, true}, {"cancel", false, false},       {"C", false, false},
      {"NO", false, false},     {" n ", false, false},          {"", false, true},
      {"yes", false, true},
  };
  for (const Case& c : cases) {
    // The second scripted answer is a CONFIRM, so a prompt that read again would turn a refusal
    // into a success; the read count below catches that.
    ScriptedConsole console({c.answer, "CONFIRM"});
    ConsoleOverride use(console);
    EXPECT_EQ(show_warning_and_get_confirmation(), c.confirmed) << c.answer;
    EXPECT_EQ(console.reads(), 1u) << c.answer;  // never asks twice
    EXPECT_EQ(
        console.output(),
        kWarningScreen + (c.invalid_line ? "Invalid confirmation. Operation cancelled.\n" : ""))
        << c.answer;
  }
  // With no scripted answers the read reaches end of input, and the prompt throws EndOfInput
  // instead of returning false.
  ScriptedConsole at_end;
  ConsoleOverride use(at_end);
  EXPECT_THROW(show_warning_and_get_confirmation(), EndOfInput);
}

// Runs the command in `dir` with the given answers; returns what it printed, and its result
// through `succeeded` when given.
std::string run_command(const TempDir& dir, std::vector<std::string> answers,
                        bool* succeeded = nullptr) {
  // The command finds .zerv/comments.json from the working directory, which is why head_lines
  // builds the path from dir.path().
  ChangeDir here(dir.path());
  ScriptedConsole console(std::move(answers));
  ConsoleOverride use(console);
  const bool result = inject_comments_from_files();
  if (succeeded != nullptr) *succeeded = result;
  return console.output();
}

// The two lines printed once a comments file exists, with the file's full path.
std::string head_lines(const TempDir& dir) {
  return "Comments file path: " + (dir.path() / ".zerv" / "comments.json").string() +
         "\nReading comments file...\n";
}

TEST(InjectCommand, StopsEarlyWithoutUsableComments) {
  {
    TempDir dir;
    // Without a comments file there is one message and nothing else: no path line and no prompt.
    EXPECT_EQ(run_command(dir, {}), "No comments.json file found in .zerv directory.\n");
  }
  const std::string no_data = "❌ Error during comment injection: Failed to load comments data\n";
  // Each of these documents gives the same load failure after the head lines, before any totals or
  // prompt.
  for (const char* document : {"[]", "{\"a\": 1}", "not json", "\xEF\xBB\xBF[{}]"}) {
    TempDir dir;
    dir.write(".zerv/comments.json", document);
    EXPECT_EQ(run_command(dir, {}), head_lines(dir) + no_data) << document;
  }
  TempDir dir;
  // A record that is a string rather than an object is named by its 1-based position, record 2.
  // The run stops before the prompt, so the scripted CONFIRM is never read.
  dir.write(".zerv/comments.json", R"([{"file": "a.py", "comments": []}, "a.py"])");
  EXPECT_EQ(run_command(dir, {"CONFIRM"}),
            head_lines(dir) +
                "❌ Error during comment injection: comments file: record 2 is not an object\n");
}

TEST(InjectCommand, CancelTouchesNothing) {
  TempDir dir;
  dir.write("a.py", "x = 1\ny = 2\nz = 3\n");
  dir.write(".zerv/comments.json", R"([
  {"file": "a.py", "comments": [{"line": "1", "content": "a"}, {"line": "2", "content": "b"},
                                {"line": "3", "content": "c"}]},
  {"file": "b.py"}
])");
  // The b.py record has no comments key but still counts as a file here: 2 files and 3 comments.
  const std::string totals = "\n📊 将处理 2 个文件中的 3 个注释\n";
  EXPECT_EQ(run_command(dir, {"no"}),
            head_lines(dir) + totals + kWarningScreen + "Operation cancelled by user.\n");
  // An invalid answer prints its own line, and then the command's cancellation line as well.
  EXPECT_EQ(run_command(dir, {"sure"}),
            head_lines(dir) + totals + kWarningScreen +
                "Invalid confirmation. Operation cancelled.\nOperation cancelled by user.\n");
  // With no answers the end-of-input from the prompt is caught by the command and printed as an
  // injection error, unlike the direct call above, which throws.
  EXPECT_EQ(run_command(dir, {}),
            head_lines(dir) + totals + kWarningScreen +
                "❌ Error during comment injection: EOF when reading a line\n");
  // Ctrl-C at the prompt is not an ordinary error: it leaves the command.
  EXPECT_THROW(run_command(dir, {std::string(ScriptedConsole::kInterrupt)}), Interrupted);
  // None of the cancelled or failed runs touched a.py.
  EXPECT_EQ(dir.read("a.py"), "x = 1\ny = 2\nz = 3\n");
}

TEST(InjectCommand, WrongShapeEndsWithTheCatchAllLineAfterEarlierFiles) {
  TempDir dir;
  dir.write("a.py", "a\n");
  dir.write("b.py", "b\n");
  // The second record's line is a number, not text. This shape check fires during injection, after
  // a.py has already been written, so a.py keeps its new comment and b.py stays as it was.
  dir.write(".zerv/comments.json", R"([
  {"file": "a.py", "comments": [{"line": "1", "content": "first"}]},
  {"file": "b.py", "comments": [{"line": 1, "content": "second"}]}
])");
  const std::string output = run_command(dir, {"CONFIRM"});
  EXPECT_TRUE(
      output.ends_with("\nInjecting comments to source files...\n"
                       "❌ Error during comment injection: comments file: entry 1 of "
                       "record 2 has a \"line\" that is not text\n"))
      << output;
  EXPECT_EQ(dir.read("a.py"), "a # first\n");
  EXPECT_EQ(dir.read("b.py"), "b\n");
}

TEST(InjectCommand, PrintsTheStatistics) {
  TempDir dir;
  dir.write("a.py", "x = 1\ny = 2\n");
  dir.write(".zerv/comments.json", R"([
  {"file": "a.py", "comments": [{"line": "1", "content": "one"}, {"line": "1-2", "content": "r"},
                                {"line": "2", "content": "two"}, {"line": "9", "content": "n"}]},
  {"file": "gone1.py", "comments": [{"line": "1", "content": "x"}]},
  {"file": "gone2.py", "comments": [{"line": "1", "content": "x"}]},
  {"file": "gone3.py", "comments": [{"line": "1", "content": "x"}]},
  {"file": "gone4.py", "comments": [{"line": "1", "content": "x"}]},
  {"file": "gone5.py", "comments": [{"line": "1", "content": "x"}]},
  {"file": "notes.txt", "comments": [{"line": "1", "content": "x"}]},
  {"file": "nothing_edited.txt", "comments": []}
])");
  // notes.txt exists but is empty, so its line-1 entry cannot go in; that is the seventh error,
  // hidden in the count of remaining ones.
  dir.write("notes.txt", "");
  EXPECT_EQ(run_command(dir, {"CONFIRM"}), head_lines(dir) + "\n📊 将处理 8 个文件中的 10 个注释\n" +
                                               kWarningScreen +
                                               "\nInjecting comments to source files...\n"
                                               "\nComment injection completed!\n"
                                               "Number of files modified: 1\n"
                                               "Total comments injected: 2\n"
                                               "跳过多行注释: 1\n"
                                               "\n⚠️  发生 7 个错误:\n"
                                               "  • Failed to inject comment at line 9 in a.py\n"
                                               "  • File not found: gone1.py\n"
                                               "  • File not found: gone2.py\n"
                                               "  • File not found: gone3.py\n"
                                               "  • File not found: gone4.py\n"
                                               "  • ... 还有 2 个错误\n");
  EXPECT_EQ(dir.read("a.py"), "x = 1 # one\ny = 2 # two\n");

  // Exactly five errors: no remaining-errors line; nothing skipped: no skipped line.
  TempDir five;
  // fmt::format needs doubled braces for the literal JSON braces; {0} repeats the same entry in
  // all five records.
  const std::string entry = R"("comments": [{"line": "1", "content": "x"}])";
  five.write(
      ".zerv/comments.json",
      fmt::format(R"([{{"file": "1.py", {0}}}, {{"file": "2.py", {0}}}, {{"file": "3.py", {0}}},
                            {{"file": "4.py", {0}}}, {{"file": "5.py", {0}}}])",
                  entry));
  // Five missing files give exactly five errors. That is the listed limit, so no remaining-errors
  // line follows, and with nothing multi-line there is no skipped line either.
  const std::string output = run_command(five, {"CONFIRM"});
  EXPECT_TRUE(
      output.ends_with("Total comments injected: 0\n\n⚠️  发生 5 个错误:\n"
                       "  • File not found: 1.py\n  • File not found: 2.py\n"
                       "  • File not found: 3.py\n  • File not found: 4.py\n"
                       "  • File not found: 5.py\n"))
      << output;
}

TEST(InjectCommand, ShowsProgressOnATerminalOnly) {
  zerv::testing::SlowProgressClock slow;
  lingua::set_language("en");
  for (const bool terminal : {true, false}) {
    TempDir dir;
    dir.write("a.py", "x = 1\n");
    dir.write("b.py", "y = 2\n");
    dir.write(".zerv/comments.json", R"([
  {"file": "a.py", "comments": [{"line": "1", "content": "one"}]},
  {"file": "b.py", "comments": [{"line": "1", "content": "two"}]}
])");
    ChangeDir here(dir.path());
    ScriptedConsole console({"CONFIRM"});
    // Whether the error stream counts as a terminal decides if progress is drawn at all; with
    // false the error output must stay empty.
    console.set_error_terminal(terminal);
    ConsoleOverride use(console);
    EXPECT_TRUE(inject_comments_from_files());
    EXPECT_EQ(dir.read("b.py"), "y = 2 # two\n");
    // Progress goes only to the error stream; standard output never holds a carriage return.
    EXPECT_EQ(console.output().find('\r'), std::string::npos);
    // The files to write, counted as they are done, on one line erased at the end.
    EXPECT_EQ(console.error_output(),
              terminal ? "\r1 of 2 files\x1b[K\r2 of 2 files\x1b[K\r\x1b[K" : "")
        << terminal;
  }
}

TEST(InjectCommand, FailsAfterAnyErrorLine) {
  struct Case {
    const char* name;
    std::string document;  // "" for no comments file
    std::vector<std::string> answers;
    bool succeeds;
  };
  // A comments file with one entry for line `line` of `file`.
  const auto one = [](const char* file, const char* line, const char* content) {
    return fmt::format(R"([{{"file": "{}", "comments": [{{"line": "{}", "content": "{}"}}]}}])",
                       file, line, content);
  };
  // Success means no error line was printed. A cancel counts as success, and so does an entry
  // whose content matches the existing "# old" comment. A line past the end, a missing file, a
  // missing or empty comments file, and end of input at the prompt all fail.
  const Case cases[] = {
      {"no comments file", "", {}, false},
      {"nothing to load", "[]", {}, false},
      {"cancelled", one("a.py", "1", "n"), {"no"}, true},
      {"all injected", one("a.py", "1", "n"), {"CONFIRM"}, true},
      {"nothing to change", one("a.py", "1", "old"), {"CONFIRM"}, true},
      {"a comment that cannot go in", one("a.py", "9", "n"), {"CONFIRM"}, false},
      {"a file not found", one("b.py", "1", "n"), {"CONFIRM"}, false},
      {"end of input", R"([{"file": "a.py", "comments": []}])", {}, false},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("a.py", "x = 1  # old\n");
    if (!c.document.empty()) dir.write(".zerv/comments.json", c.document);
    // Seeded with the opposite of the expected result, so the check fails if run_command never
    // writes through the pointer.
    bool succeeded = !c.succeeds;
    const std::string output = run_command(dir, c.answers, &succeeded);
    EXPECT_EQ(succeeded, c.succeeds) << c.name << "\n" << output;
  }
}

}  // namespace
}  // namespace zerv::remark_planter
