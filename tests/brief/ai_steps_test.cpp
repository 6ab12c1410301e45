/*
 * Checks the steps of the prompt forge against a fake AI service, in the order the pipeline runs
 * them: the project file list is formatted into a file-selection request, the reply is cleaned and
 * read into a list of entries, those entries are read from disk into contents, and the contents go
 * into a generation request whose shape depends on the mode. The fixtures hold the state the tests
 * share: `project` is the working directory, `choose` and `reply` queue replies, and `out()` is
 * what the console printed. Tests assign a fresh ScriptedConsole before each step whose printing
 * they compare, so `out()` holds only that step's lines. Requests are counted across the whole
 * test, so `system_of(i)` and `user_of(i)` index requests in the order they were sent.
 */
#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>

#include "brief/brief_fixture.h"
#include "platform/text.h"
#include "support/error_text.h"

namespace zerv::brief_forge {
namespace {

namespace fs = std::filesystem;
using platform::cp_length;

// The selection user message is built as user head + task + list head + formatted file list +
// tail, and these three pieces are reused by every test that compares it.
const std::string kSelectionUserHead = "用户任务提示词：\n";
const std::string kSelectionListHead = "\n\n项目文件列表（包含定义和注释信息）：\n";
const std::string kSelectionTail = "\n\n请分析并返回需要查看的文件路径。";

// Lengths are counted in code points with cp_length, not bytes, because the prompts mix Chinese
// and ASCII. Editing any prompt changes its count here, and the request tests below rebuild whole
// messages from these constants. The selection prompt ends in the middle of a numbered list ("6.
// "), so the language sentence added to it becomes the sixth point.
TEST(Prompts, FixedTextsHaveTheirLengths) {
  EXPECT_EQ(cp_length(prompts::FILE_SELECTION_SYSTEM_PROMPT), 424u);
  EXPECT_EQ(cp_length(prompts::PROMPT_EXPERT_INTRO), 47u);
  EXPECT_EQ(cp_length(prompts::DETAILED_INSTRUCTION), 117u);
  EXPECT_EQ(cp_length(prompts::CONCISE_INSTRUCTION), 213u);
  EXPECT_EQ(cp_length(prompts::PROMPT_ONLY_RULE), 26u);
  EXPECT_EQ(cp_length(prompts::QUESTION_SYSTEM_PROMPT), 141u);
  EXPECT_EQ(cp_length(prompts::QUESTION_CONCISE_SYSTEM_PROMPT), 161u);
  EXPECT_EQ(cp_length(prompts::REVIEW_SYSTEM_PROMPT), 234u);
  EXPECT_EQ(cp_length(prompts::REVIEW_CONCISE_SYSTEM_PROMPT), 267u);
  EXPECT_EQ(cp_length(prompts::CODE_SEARCH_SYSTEM_PROMPT), 393u);
  EXPECT_TRUE(prompts::FILE_SELECTION_SYSTEM_PROMPT.ends_with("的相关性\n6. "));
  EXPECT_TRUE(prompts::CODE_SEARCH_SYSTEM_PROMPT.ends_with("明确说明\n\n"));
  EXPECT_NE(prompts::CODE_SEARCH_SYSTEM_PROMPT.find(":\n    return input_data.strip()\n"),
            std::string_view::npos);
}

// A file's fields are path, comments and definitions, in that order. Each block is "📄 path", then
// "├─ 定义:" with the definitions joined by ", ", then "└─ 注释:" with the comments joined by " | ".
// Blocks are separated by one blank line and the last one has no trailing newline. A newline
// inside a comment is kept as it is, and d.go, which has only definitions, still gets the "├─"
// prefix.
TEST(FileListText, BlocksWithTheLinesEachRecordHas) {
  const std::vector<FileInfo> files = {
      {"a.py", {"first", "two\nlines"}, {"A", "run"}},
      {"b.txt", {}, {}},
      {"c.js", {"only comments"}, {}},
      {"d.go", {}, {"Server"}},
  };
  EXPECT_EQ(BriefForge::_format_file_list_for_ai(files),
            "📄 a.py\n  ├─ 定义: A, run\n  └─ 注释: first | two\nlines\n\n"
            "📄 b.txt\n\n"
            "📄 c.js\n  └─ 注释: only comments\n\n"
            "📄 d.go\n  ├─ 定义: Server");
  EXPECT_EQ(BriefForge::_format_file_list_for_ai({}), "");
}

using FileSelection = WithFakeAi;

// README.md is listed before main.py even though it was written second. "# entry point" becomes
// the comment "entry point" and `def main()` becomes the definition "main". Selection uses
// temperature 0.3 and prints nothing when it succeeds.
TEST_F(FileSelection, RequestCarriesThePromptAndTheFileList) {
  project.write("main.py", "# entry point\ndef main():\n    pass\n");
  project.write("README.md", "hello\n");
  choose({"main.py"});
  const BriefForge forge;
  const auto files = forge._ask_ai_for_files("Add a flag", forge._get_file_list());
  ASSERT_TRUE(files);
  EXPECT_EQ(*files, std::vector<Json>{"main.py"});
  ASSERT_EQ(chat_requests(), 1u);
  const auto body = service.requests()[0].json();
  EXPECT_EQ(body["model"], "fake-model");
  EXPECT_EQ(temperature_of(0), 0.3);
  EXPECT_EQ(messages_of(0),
            (std::vector<SentMessage>{
                {"system", std::string(prompts::FILE_SELECTION_SYSTEM_PROMPT) +
                               "Please respond in English.\n"},
                {"user", kSelectionUserHead + "Add a flag" + kSelectionListHead +
                             "📄 README.md\n\n📄 main.py\n  ├─ 定义: main\n  └─ 注释: entry point" +
                             kSelectionTail},
            }));
  EXPECT_EQ(out(), "");
}

// The lone 0xe9 byte is not valid UTF-8, so it is dropped and the name is sent as "caf.txt".
TEST_F(FileSelection, NamesThatAreNotUtf8LoseTheirInvalidBytesInTheRequest) {
  project.write("caf\xe9.txt", "");
  choose({"x"});
  const BriefForge forge;
  ASSERT_TRUE(forge._ask_ai_for_files("task", forge._get_file_list()));
  EXPECT_EQ(user_of(0),
            kSelectionUserHead + "task" + kSelectionListHead + "📄 caf.txt" + kSelectionTail);
}

// Only the exact code "zh" gives the Chinese sentence, so "zh-cn" falls back to English. Each
// iteration sends one request, which is why index i matches case i. An empty list still sends both
// heads and the tail with nothing between them.
TEST_F(FileSelection, LanguageSentenceAndAnEmptyList) {
  const BriefForge forge;
  struct Case {
    const char* language;
    const char* sentence;
  };
  const Case cases[] = {{"zh", "请用中文回复。"},
                        {"zh-cn", "Please respond in English."},
                        {"en", "Please respond in English."}};
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    lingua::set_language(cases[i].language);
    choose({"x"});
    forge._ask_ai_for_files("task", {});
    EXPECT_EQ(system_of(i),
              std::string(prompts::FILE_SELECTION_SYSTEM_PROMPT) + cases[i].sentence + "\n");
    EXPECT_EQ(user_of(i), kSelectionUserHead + "task" + kSelectionListHead + kSelectionTail);
  }
}

// Trimming removes surrounding whitespace, a leading ```json fence and a trailing ``` fence,
// whether or not a newline comes before the closing fence. Any text outside the fences, or a
// byte-order mark, makes the reply unparseable. A "files" value that is absent, [], null or 0
// means nothing was chosen. A string, an object, or a top-level array is an analysis error
// instead.
TEST_F(FileSelection, RepliesAreCleanedAndRead) {
  struct Case {
    std::string reply;
    std::optional<std::vector<Json>> files;
    std::string printed;
  };
  const std::string object = R"({"files": ["src/a.py"], "reason": "r"})";
  const std::vector<Json> one = {"src/a.py"};
  const Case cases[] = {
      {"```json\n" + object + "\n```", one, ""},
      {object, one, ""},
      {" \n\t" + object + "\n\n", one, ""},
      {"```json\n" + object + "```", one, ""},
      {"```", std::nullopt, "Failed to parse AI response as JSON: "},
      {"Here you go:\n```json\n" + object + "\n```", std::nullopt,
       "Failed to parse AI response as JSON: "},
      {"```json\n" + object + "\n```\nHope this helps", std::nullopt,
       "Failed to parse AI response as JSON: "},
      {"\xEF\xBB\xBF" + object, std::nullopt, "Failed to parse AI response as JSON: "},
      {R"({"reason": "none"})", std::nullopt, "No files were selected. Operation cancelled.\n"},
      {R"({"files": []})", std::nullopt, "No files were selected. Operation cancelled.\n"},
      {R"({"files": null})", std::nullopt, "No files were selected. Operation cancelled.\n"},
      {R"({"files": 0})", std::nullopt, "No files were selected. Operation cancelled.\n"},
      {R"({"files": "a.py"})", std::nullopt, "Error during analysis: "},
      {R"({"files": {"a": 1}})", std::nullopt, "Error during analysis: "},
      {R"(["a.py"])", std::nullopt, "Error during analysis: "},
      // Entries are passed on as written: unknown paths, repeats, other values, any number.
      {R"({"files": ["x", "x", 3, null, "a", "b", "c", "d", "e", "f"]})",
       std::vector<Json>{"x", "x", 3, nullptr, "a", "b", "c", "d", "e", "f"}, ""},
  };
  const BriefForge forge;
  for (const Case& c : cases) {
    console = platform::ScriptedConsole();
    reply(c.reply);
    EXPECT_EQ(forge._ask_ai_for_files("task", {}), c.files) << c.reply;
    // Only the start of an error line is fixed, because parser details follow it. The emptiness
    // check then makes sure a successful reply prints nothing.
    EXPECT_TRUE(out().starts_with(c.printed)) << c.reply << " printed " << out();
    EXPECT_EQ(out().empty(), c.printed.empty()) << c.reply;
  }
}

// The inner text sits inside two more levels, the outer object and the "files" array, so 40000
// arrays is already far past the 512-level limit. Each such reply gives the same single line
// rather than a message that grows with the depth.
TEST_F(FileSelection, DeeplyNestedRepliesAreParseErrorsOfOneShortLine) {
  const auto arrays = [](std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
  };
  const auto objects = [](std::size_t depth) {
    std::string text;
    for (std::size_t i = 0; i < depth; ++i) text += "{\"a\":";
    return text + "1" + std::string(depth, '}');
  };
  const BriefForge forge;
  for (const std::string& inner : {arrays(40000), arrays(100000), objects(100000)}) {
    console = platform::ScriptedConsole();
    reply("{\"files\": [" + inner + "]}");
    EXPECT_EQ(forge._ask_ai_for_files("task", {}), std::nullopt);
    EXPECT_EQ(out(), "Failed to parse AI response as JSON: JSON nested deeper than 512 levels\n");
  }
  // Within the bound the value is passed on, and reading it names at most 200 characters.
  console = platform::ScriptedConsole();
  // 500 arrays plus those two outer levels make 502, which is within 512. Reading the entry then
  // fails on a non-text path, and the message shows only the first 200 of its 500 '[' characters.
  reply("{\"files\": [" + arrays(500) + "]}");
  const auto files = forge._ask_ai_for_files("task", {});
  ASSERT_TRUE(files);
  EXPECT_EQ(testing::error_text([&] { forge._read_files_content(*files); }),
            "a file path must be text, not array " + std::string(200, '['));
}

// Four failures are checked in turn: a reply with no choices, an HTTP 500, content set to null,
// and no API key.
TEST_F(FileSelection, FailuresPrintOneLine) {
  const BriefForge forge;
  reply_without_choices();
  EXPECT_EQ(forge._ask_ai_for_files("task", {}), std::nullopt);
  EXPECT_EQ(out(), "✗ AI response error\n");

  console = platform::ScriptedConsole();
  service.reply_chat(FakeAiService::error(500, "boom"));
  EXPECT_EQ(forge._ask_ai_for_files("task", {}), std::nullopt);
  EXPECT_TRUE(out().starts_with("Error during analysis: API call failed: ")) << out();

  console = platform::ScriptedConsole();
  service.reply_chat(FakeAiService::json(
      {{"choices", {{{"index", 0}, {"message", {{"role", "assistant"}, {"content", nullptr}}}}}}}));
  EXPECT_EQ(forge._ask_ai_for_files("task", {}), std::nullopt);
  EXPECT_TRUE(out().starts_with("Error during analysis: ")) << out();

  const std::size_t sent = chat_requests();
  // ScopedEnv removes AI_API_KEY for the rest of the test. The key check happens before any
  // request, so the request count stays where it was.
  const testing::ScopedEnv no_key("AI_API_KEY", std::nullopt);
  console = platform::ScriptedConsole();
  EXPECT_EQ(forge._ask_ai_for_files("task", {}), std::nullopt);
  EXPECT_EQ(out(),
            "Error during analysis: API key not set, please set AI_API_KEY environment variable "
            "or provide api_key parameter\n");
  EXPECT_EQ(chat_requests(), sent);
}

using FileReading = BriefTest;

// Of the first eight entries, the directory "sub", the empty entry and the absolute path outside
// the project are skipped without a line. "../<project>/a.py" is read because it resolves back
// inside the project. Keys keep each entry as it was written, and CRLF and lone CR both become LF,
// so "one\r\ntwo\rthree\n" is stored as "one\ntwo\nthree\n".
TEST_F(FileReading, ReadsOnlyRegularFilesInsideTheProject) {
  project.write("a.py", "x = 1\n");
  project.write("win.txt", "one\r\ntwo\rthree\n");
  project.write("empty.txt", "");
  project.write("sub/b.py", "y\n");
  project.write("bad.txt", "ok \xff bad");
  testing::TempDir outside;
  outside.write("secret.txt", "outside\n");
  fs::create_symlink(project.path() / "a.py", project.path() / "inner_link");
  fs::create_symlink(outside.path() / "secret.txt", project.path() / "outer_link");
  fs::create_directory_symlink(outside.path(), project.path() / "outdir");
  make_fifo(project.path() / "pipe.py");
  const std::string absolute_inside = (project.path() / "sub/b.py").string();
  const std::string parent_name = project.path().filename().string();

  const BriefForge forge;
  const FileContents contents = forge._read_files_content(
      {"a.py", "./a.py", "sub", "", "../" + parent_name + "/a.py", "win.txt", "empty.txt",
       (outside.path() / "secret.txt").string(), absolute_inside, "inner_link", "outer_link",
       "outdir/secret.txt", "pipe.py", "missing.py", "a.py/x", "bad.txt", "a.py"});
  // Only the first eight entries are read.
  EXPECT_EQ(contents, (FileContents{{"a.py", "x = 1\n"},
                                    {"./a.py", "x = 1\n"},
                                    {"../" + parent_name + "/a.py", "x = 1\n"},
                                    {"win.txt", "one\ntwo\nthree\n"},
                                    {"empty.txt", ""}}));
  EXPECT_EQ(out(),
            "\n⚠️  Warning Too many files selected (17 files). Maximum limit is 10 files.\n"
            "ℹ️  Reading first 8 files only.\n");

  console = platform::ScriptedConsole();
  // Within the limit, an absolute path inside the project and a link to a file inside are both
  // read. A link leading outside, a directory link leading outside, a FIFO, a file that does not
  // exist and a path through a regular file are all dropped without a line.
  EXPECT_EQ(forge._read_files_content({absolute_inside, "inner_link", "outer_link",
                                       "outdir/secret.txt", "pipe.py", "missing.py", "a.py/x"}),
            (FileContents{{absolute_inside, "y\n"}, {"inner_link", "x = 1\n"}}));
  EXPECT_EQ(out(), "");
  EXPECT_EQ(forge._read_files_content({}), FileContents{});
}

// A file that fails to read gets a "# read failed: <reason>" placeholder as its content, and its
// failure line is printed each time it appears. A repeated entry keeps the position of its first
// occurrence in the contents. The reason gives the offset: "ok " is three bytes, so 0xff is at
// offset 3.
TEST_F(FileReading, UnreadableFilesGetAPlaceholderAndRepeatsKeepTheirPlace) {
  project.write("bad.txt", "ok \xff bad");
  project.write("a.py", "x\n");
  const BriefForge forge;
  EXPECT_EQ(forge._read_files_content({"bad.txt", "a.py", "bad.txt"}),
            (FileContents{{"bad.txt", "# read failed: invalid UTF-8 byte 0xff at offset 3"},
                          {"a.py", "x\n"}}));
  EXPECT_EQ(out(),
            "Failed to read file bad.txt: invalid UTF-8 byte 0xff at offset 3\n"
            "Failed to read file bad.txt: invalid UTF-8 byte 0xff at offset 3\n");

  // With nine entries the two limit lines are printed before any read-failure line, and that
  // failure line comes in Chinese.
  lingua::set_language("zh");
  console = platform::ScriptedConsole();
  forge._read_files_content({"bad.txt", "1", "2", "3", "4", "5", "6", "7", "8"});
  EXPECT_EQ(out(),
            "\n⚠️  警告 brief_forge_max_files_exceeded\n"
            "ℹ️  brief_forge_reading_limited\n"
            "读取文件 bad.txt 失败: invalid UTF-8 byte 0xff at offset 3\n");
}

// error_text captures the error thrown by the call, so a number among the entries aborts the whole
// read even though a readable file comes before it.
TEST_F(FileReading, AnEntryThatIsNotTextEndsTheCall) {
  project.write("a.py", "x\n");
  const BriefForge forge;
  EXPECT_EQ(testing::error_text([&] {
              forge._read_files_content({"a.py", 3, "a.py"});
            }),
            "a file path must be text, not number 3");
}

using ChosenFiles = WithFakeAi;

// When run through enhance_prompt, each chosen entry is checked against the project file list.
// Hidden, .git, build and node_modules paths are each refused with a printed line, and so is the
// absolute path to the project's own .env. The absolute path outside the project is dropped
// without a line, while "./sub/b.py" is accepted. user_of(1) is the generation request that
// follows the selection.
TEST_F(ChosenFiles, OnlyFilesOfTheListAreReadAndSent) {
  testing::TempDir outside;
  write_kept_back_files(project, outside);
  project.write("a.py", "x = 1\n");
  project.write("sub/b.py", "y = 2\n");
  const std::vector<std::string> chosen = {".env",
                                           ".git/config",
                                           "build/gen.py",
                                           "node_modules/dep.py",
                                           (outside.path() / "secret.py").string(),
                                           "a.py",
                                           "./sub/b.py",
                                           (project.path() / ".env").string()};
  choose(chosen);
  reply("result");
  EXPECT_EQ(BriefForge().enhance_prompt("task"), "result");
  EXPECT_EQ(out(),
            "Failed to read file .env: not in the project file list\n"
            "Failed to read file .git/config: not in the project file list\n"
            "Failed to read file build/gen.py: not in the project file list\n"
            "Failed to read file node_modules/dep.py: not in the project file list\n"
            "Failed to read file " +
                chosen.back() + ": not in the project file list\n");
  EXPECT_NE(user_of(1).find("## a.py\n```\nx = 1\n\n```\n## ./sub/b.py\n```\ny = 2\n\n```"),
            std::string::npos)
      << user_of(1);
  expect_nothing_kept_back_sent(service);
}

// truncate makes sparse files, so neither size is ever written to disk. 64 MiB is 67108864 bytes.
// The 65 MiB file is 68157440 bytes and the 64 GiB file is 68719476736 bytes, and both are over
// the limit.
TEST_F(ChosenFiles, FilesOverTheSizeLimitAreListedByPathAndReadAsFailures) {
  // A sparse file of 64 GiB and one just over the limit: neither is ever read.
  project.write("dump.py", "");
  project.write("model.c", "");
  ASSERT_EQ(::truncate((project.path() / "dump.py").c_str(), std::int64_t{64} << 30), 0);
  ASSERT_EQ(::truncate((project.path() / "model.c").c_str(), std::int64_t{65} << 20), 0);
  project.write("a.py", "def a():\n    pass\n");
  const BriefForge forge;
  // Files over the limit still appear in the list by path, with no comments or definitions
  // extracted from them.
  EXPECT_EQ(forge._get_file_list(),
            (std::vector<FileInfo>{{"a.py", {}, {"a"}}, {"dump.py", {}, {}}, {"model.c", {}, {}}}));

  choose({"dump.py", "model.c", "a.py"});
  reply("result");
  EXPECT_EQ(forge.enhance_prompt("task"), "result");
  EXPECT_NE(user_of(0).find("📄 dump.py\n\n📄 model.c"), std::string::npos);
  const std::string dump_failure = "cannot read " + (project.path() / "dump.py").string() +
                                   ": file too large (68719476736 bytes, more than 67108864)";
  const std::string model_failure = "cannot read " + (project.path() / "model.c").string() +
                                    ": file too large (68157440 bytes, more than 67108864)";
  // Each oversized file is printed as a failure and sent with its placeholder in the order it was
  // chosen, with the absolute path inside the reason. a.py is read after both of them.
  EXPECT_EQ(out(), "Failed to read file dump.py: " + dump_failure +
                       "\nFailed to read file model.c: " + model_failure + "\n");
  EXPECT_NE(user_of(1).find("## dump.py\n```\n# read failed: " + dump_failure +
                            "\n```\n## model.c\n```\n# read failed: " + model_failure +
                            "\n```\n## a.py\n"),
            std::string::npos)
      << user_of(1);
}

// ChangeDir makes proj the working directory, so the tree is rooted at "proj/".
TEST_F(ChosenFiles, LinksToTheRootOrAboveAreNeitherWalkedNorRead) {
  // The project sits beside another one; links lead to its parent and to "/".
  testing::TempDir home;
  home.write("other/TOKEN-OUTSIDE.txt", "OTHER-SECRET\n");
  home.write("proj/a.py", "x = 1\n");
  const testing::ChangeDir into(home.path() / "proj");
  fs::create_directory_symlink("..", home.path() / "proj" / "up");
  fs::create_directory_symlink("/", home.path() / "proj" / "r");
  fs::create_directory_symlink(".", home.path() / "proj" / "self");
  choose({"up/other/TOKEN-OUTSIDE.txt", "up/proj/a.py", "r/etc/hostname", "self/a.py", "a.py"});
  reply("result");
  const BriefForge forge;
  // The links to "..", "/" and "." appear in the tree as directories but are not walked, so a.py
  // is the only file listed. Of the chosen entries that go through links, only self/a.py prints a
  // line.
  EXPECT_EQ(forge._get_file_list(), (std::vector<FileInfo>{{"a.py", {}, {}}}));
  EXPECT_EQ(forge._generate_project_tree(),
            "proj/\n"
            "├── r/\n"
            "├── self/\n"
            "├── up/\n"
            "└── a.py");
  EXPECT_EQ(forge.enhance_prompt("task"), "result");
  EXPECT_NE(user_of(1).find("相关代码文件：\n## a.py\n```\nx = 1\n\n```\n\n"), std::string::npos)
      << user_of(1);
  // A path that leaves the project on its way, even to come back, is not followed.
  EXPECT_EQ(out(), "Failed to read file self/a.py: not in the project file list\n");
  const std::string sent = everything_sent(service);
  EXPECT_EQ(sent.find("TOKEN-OUTSIDE"), std::string::npos);
  EXPECT_EQ(sent.find("OTHER-SECRET"), std::string::npos);
}

using Generation = WithFakeAi;

// The default mode builds the system prompt from the intro, the detailed instruction, the
// only-prompt rule and the language sentence, and sends it at temperature 0.7. The user message
// puts the task, the project tree in a fence, and one "## path" fenced block per file, then ends
// with the request sentence. Surrounding whitespace is trimmed from the reply.
TEST_F(Generation, DetailedPromptRequest) {
  project.write("a.py", "x = 1\n");
  reply_once_drawn("  \nThe enhanced prompt\n", "AI is generating enhanced prompt...");
  const BriefForge forge;
  EXPECT_EQ(forge._generate_enhanced_prompt("Add a flag", {{"a.py", "x = 1"}, {"b.py", "y"}}),
            "The enhanced prompt");
  EXPECT_EQ(temperature_of(0), 0.7);
  EXPECT_EQ(system_of(0), std::string(prompts::PROMPT_EXPERT_INTRO) +
                              std::string(prompts::DETAILED_INSTRUCTION) +
                              std::string(prompts::PROMPT_ONLY_RULE) +
                              "Please generate the enhanced prompt in English.");
  EXPECT_TRUE(system_of(0).ends_with(
      "不要有其他说明文字。\nPlease generate the enhanced prompt in English."));
  const std::string tree = project.path().filename().string() + "/\n└── a.py";
  EXPECT_EQ(user_of(0), "原始提示词：\nAdd a flag\n\n项目结构：\n```\n" + tree +
                            "\n```\n\n相关代码文件：\n"
                            "## a.py\n```\nx = 1\n```\n## b.py\n```\ny\n```"
                            "\n\n请生成增强版提示词。");
  EXPECT_EQ(out(), "");
}

// Only the five lower-case names question, question_concise, diff_review, diff_review_concise and
// code_search change the prompts. "Detailed", "Question" and "" all take the enhanced-prompt path.
// The diff argument appears only in the two diff_review modes, and every non-enhance mode ends its
// system prompt with a blank line and the English answer sentence.
TEST_F(Generation, BranchesByMode) {
  struct Case {
    std::string mode;
    std::string_view system_start;
    std::string system_end;
    std::string user_start;
    std::string user_end;
    std::string animation;
  };
  const std::string answer_en = "\n\nPlease answer the user's question in English.";
  const std::string concise_end =
      "\n只返回增强后的提示词内容，不要有其他说明文字。\nPlease generate the enhanced prompt in "
      "English.";
  const Case cases[] = {
      {"concise", prompts::PROMPT_EXPERT_INTRO, concise_end, "原始提示词：\n",
       "\n\n请生成增强版提示词。", "AI is generating enhanced prompt..."},
      {"Detailed", prompts::PROMPT_EXPERT_INTRO, concise_end, "原始提示词：\n",
       "\n\n请生成增强版提示词。", "AI is generating enhanced prompt..."},
      {"Question", prompts::PROMPT_EXPERT_INTRO, concise_end, "原始提示词：\n",
       "\n\n请生成增强版提示词。", "AI is generating enhanced prompt..."},
      {"", prompts::PROMPT_EXPERT_INTRO, concise_end, "原始提示词：\n", "\n\n请生成增强版提示词。",
       "AI is generating enhanced prompt..."},
      {"question", prompts::QUESTION_SYSTEM_PROMPT, answer_en, "用户问题：\n",
       "\n```\n\n相关代码文件：\n\n\n请基于以上代码内容回答用户的问题。", "AI正在回答问题..."},
      {"question_concise", prompts::QUESTION_CONCISE_SYSTEM_PROMPT, answer_en, "用户问题：\n",
       "\n```\n\n相关代码文件：\n\n\n请简洁地回答用户的问题。", "AI正在回答问题..."},
      {"diff_review", prompts::REVIEW_SYSTEM_PROMPT, answer_en, "用户审查要求：\n",
       "\n```\n\nGit Diff（代码修改）：\n```diff\n+new "
       "line\n\n```\n\n相关代码文件（作为上下文）：\n"
       "\n\n请基于以上信息审查代码修改。",
       "AI正在审查代码修改..."},
      {"diff_review_concise", prompts::REVIEW_CONCISE_SYSTEM_PROMPT, answer_en, "用户审查要求：\n",
       "\n```diff\n+new "
       "line\n\n```\n\n相关代码文件（作为上下文）：\n\n\n请简洁地审查这些代码修改。",
       "AI正在快速审查代码修改..."},
      {"code_search", prompts::CODE_SEARCH_SYSTEM_PROMPT, answer_en, "用户搜索需求：\n",
       "\n```\n\n代码文件内容：\n\n\n请根据用户需求查找相关的代码段，并严格按照要求的格式输出。",
       "AI正在搜索相关代码段..."},
  };
  const BriefForge forge;
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    reply_once_drawn("result", c.animation);
    EXPECT_EQ(forge._generate_enhanced_prompt("P", {}, c.mode, "+new line\n"), "result");
    const std::string system = system_of(i), user = user_of(i);
    EXPECT_TRUE(system.starts_with(c.system_start)) << c.mode;
    EXPECT_TRUE(system.ends_with(c.system_end)) << c.mode;
    EXPECT_TRUE(user.starts_with(c.user_start + "P\n\n项目结构：\n```\n")) << c.mode;
    EXPECT_TRUE(user.ends_with(c.user_end)) << c.mode << "\n" << user;
  }
  // Only the exact name "detailed" asks for implementation details.
  EXPECT_NE(system_of(0).find(prompts::CONCISE_INSTRUCTION), std::string::npos);
  // system_of(1) is the "Detailed" case.
  EXPECT_EQ(system_of(1).find(prompts::DETAILED_INSTRUCTION), std::string::npos);
}

// Two replies are queued and used by the two calls in order. In Chinese, the question sentence
// follows the prompt directly, without the blank line the English sentence gets.
TEST_F(Generation, ChineseSentences) {
  lingua::set_language("zh");
  const BriefForge forge;
  reply_once_drawn("a", "AI正在回答问题...");
  reply_once_drawn("b", "AI正在生成增强提示词...");
  forge._generate_enhanced_prompt("P", {}, "question");
  forge._generate_enhanced_prompt("P", {}, "detailed");
  EXPECT_EQ(system_of(0), std::string(prompts::QUESTION_SYSTEM_PROMPT) + "请用中文回答用户问题。");
  EXPECT_TRUE(system_of(1).ends_with("文字。\n请用中文生成增强提示词。"));
}

// A reply that is only whitespace trims to an empty string, which counts as a result rather than a
// failure and prints nothing.
TEST_F(Generation, FailuresPrintOneLineAndGiveNothing) {
  const BriefForge forge;
  reply_without_choices();
  EXPECT_EQ(forge._generate_enhanced_prompt("P", {}), std::nullopt);
  EXPECT_EQ(out(), "✗ AI response error\n");

  console = platform::ScriptedConsole();
  reply(" \n\t ");
  EXPECT_EQ(forge._generate_enhanced_prompt("P", {}), "");
  EXPECT_EQ(out(), "");

  service.reply_chat(FakeAiService::error(503, "overloaded"));
  EXPECT_EQ(forge._generate_enhanced_prompt("P", {}), std::nullopt);
  EXPECT_TRUE(out().starts_with("Error during prompt generation: API call failed: ")) << out();
  const std::size_t sent = chat_requests();
  // Without AI_API_URL the call fails before sending, so the request count does not change.
  const testing::ScopedEnv no_url("AI_API_URL", std::nullopt);
  console = platform::ScriptedConsole();
  EXPECT_EQ(forge._generate_enhanced_prompt("P", {}), std::nullopt);
  EXPECT_EQ(out(),
            "Error during prompt generation: API URL not set, please set AI_API_URL environment "
            "variable or provide base_url parameter\n");
  EXPECT_EQ(chat_requests(), sent);
}

// Request indices grow across the three runs. The first run sends only the selection (index 0).
// The second sends selection 1 and generation 2, and the third sends selection 3 and generation 4.
TEST_F(Generation, WholePipeline) {
  project.write("a.py", "def a():\n    pass\n");
  const BriefForge forge;
  // No file chosen: no reading, no second request, nothing more printed.
  choose({});
  EXPECT_EQ(forge.enhance_prompt("task"), std::nullopt);
  EXPECT_EQ(out(), "No files were selected. Operation cancelled.\n");
  EXPECT_EQ(chat_requests(), 1u);

  // Chosen files that are all missing still reach the generation, with no file section.
  choose({"missing.py"});
  reply("answer");
  EXPECT_EQ(forge.enhance_prompt("task", "question"), "answer");
  EXPECT_TRUE(user_of(2).ends_with("相关代码文件：\n\n\n请基于以上代码内容回答用户的问题。"));

  choose({"a.py"});
  reply("prompt");
  EXPECT_EQ(forge.enhance_prompt("task"), "prompt");
  // enhance_prompt without a mode asks for the detailed instruction.
  EXPECT_NE(system_of(4).find(prompts::DETAILED_INSTRUCTION), std::string::npos);
  EXPECT_NE(user_of(4).find("## a.py\n```\ndef a():\n    pass\n\n```"), std::string::npos);
}

}  // namespace
}  // namespace zerv::brief_forge
