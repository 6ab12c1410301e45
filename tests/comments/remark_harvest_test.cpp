/*
 * Tests comment extraction from the suffix table through to the written file. It covers the regex
 * scanner that turns content into line-ranged spans, .gitignore loading and matching, per-file
 * records, the directory walk and the JSON writer. The extract_comments command tests run in a
 * temporary project with a scripted console and changed working directory. They check its exact
 * status lines and its refusal to write through links that leave the project. They also check its
 * removal of leftover temporary files and how it keeps a replaced comments file that still holds
 * edits.
 */
#include "comments/remark_harvest.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <set>
#include <string>
#include <vector>

#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/json.h"
#include "platform/regex.h"
#include "platform/text.h"
#include "platform/walk.h"
#include "support/fixtures.h"

namespace zerv::remark_harvest {
namespace {

using zerv::testing::ChangeDir;
using zerv::testing::TempDir;

// Spans hold the first line, the last line and the captured text, with lines counted from 1.
std::vector<RemarkSpan> scan(std::string_view content, std::string_view language) {
  return RemarkHarvest::extract_comments_from_content(content, language);
}

TEST(RemarkTables, HoldEveryLanguageAndCompile) {
  // 59 extensions name 46 languages, and 45 languages have patterns; "r", checked at the end, is
  // one with an extension but no patterns.
  EXPECT_EQ(RemarkHarvest::SUPPORTED_EXTENSIONS.size(), 59u);
  std::set<std::string_view> languages;
  for (const ExtensionEntry& e : RemarkHarvest::SUPPORTED_EXTENSIONS) languages.insert(e.language);
  EXPECT_EQ(languages.size(), 46u);
  EXPECT_EQ(RemarkHarvest::COMMENT_PATTERNS.size(), 45u);
  for (const LanguagePatterns& entry : RemarkHarvest::COMMENT_PATTERNS) {
    EXPECT_TRUE(languages.count(entry.language)) << entry.language;
    for (auto list : {entry.single_line, entry.multiline}) {
      for (std::string_view pattern : list) {
        // Each single-line and multiline pattern must compile with exactly one capture group.
        EXPECT_EQ(platform::Regex::cached(pattern).capture_count(), 1u) << pattern;
      }
    }
  }
  EXPECT_EQ(RemarkHarvest::patterns_of("r"), nullptr);
}

TEST(RemarkTables, LanguageComesFromTheLowerCasedLastSuffix) {
  struct Case {
    const char* path;
    std::optional<std::string_view> language;
  };
  const Case cases[] = {
      {"Main.kotlin", "kotlin"}, {"Main.kt", std::nullopt},
      {"lib.rust", "rust"},      {"lib.rs", "rust"},
      {"script.pl", "perl"},     {"rules.pt", "prolog"},
      {"analysis.R", "r"},       {"header.h", "c"},
      {"header.hpp", "cpp"},     {"page.htm", "html"},
      {"x.PY", "python"},        {"src/.hidden.sh", "shell"},
      {".bashrc", std::nullopt}, {"README", std::nullopt},
      {"file.", std::nullopt},   {"archive.tar.gz", std::nullopt},
      {"w.m", "matlab"},         {"x.\u212Aotlin", "kotlin"},
  };
  for (const Case& c : cases) EXPECT_EQ(RemarkHarvest::get_language(c.path), c.language) << c.path;
}

TEST(RemarkScanner, FindsCommentsInPatternOrder) {
  struct Case {
    const char* name;
    std::string content;
    const char* language;
    std::vector<RemarkSpan> spans;
  };
  const Case cases[] = {
      {"line comment", "a = 1\n// note", "javascript", {{2, 2, "note"}}},
      {"empty text", "", "python", {}},
      {"line then block on one line",
       "int x; // a /* b */",
       "c",
       {{1, 1, "a /* b */"}, {1, 1, "b"}}},
      {"block over two lines", "/* one\nand two */", "c", {{1, 2, "one\nand two"}}},
      {"empty block and bare marker", "x\n/*\n*/\n//\n", "c", {}},
      {"crlf passed directly", "a\r\n# note\r\n", "python", {{2, 2, "note"}}},
      {"single pattern of python", "x = 1  # note", "python", {{1, 1, "note"}}},
      {"php orders by pattern",
       "# first\n// second # third",
       "php",
       {{2, 2, "second # third"}, {1, 1, "first"}, {2, 2, "third"}}},
      {"ocaml per line only",
       "(* a *) (* b *)\n\n(* c\nd\n*)",
       "ocaml",
       {{1, 1, "a"}, {1, 1, "b"}}},
      {"fsharp across lines", "\n\n(* c\nd\n*)", "fsharp", {{3, 5, "c\nd"}}},
      {"perl pod from any equals sign", "my $x = 1;\nmore\n=cut", "perl", {{1, 3, "1;\nmore"}}},
      {"vue blocks by pattern", "<!-- b -->\n/* a */", "vue", {{2, 2, "a"}, {1, 1, "b"}}},
      {"string literal is not known", "x = \"#tag\"", "python", {{1, 1, "tag\""}}},
      {"no patterns for r", "# note", "r", {}},
      {"unknown language", "// note", "cobol", {}},
      {"unicode space trimmed", "//\u3000注释\u00a0", "go", {{1, 1, "注释"}}},
      {"invalid bytes dropped", "// a\xff b\n//\xfe\n/* c */", "c", {{1, 1, "a b"}, {3, 3, "c"}}},
      {"lua block", "--[[ long\ncomment ]]", "lua", {{1, 1, "[[ long"}, {1, 2, "long\ncomment"}}},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(scan(c.content, c.language), c.spans) << c.name;
    // The first few alone, found without scanning on, are the first few of the whole list.
    if (!platform::is_valid_utf8(c.content)) continue;
    // count runs from 0, which must give nothing, to one past the span count, which must give all
    // spans and no more.
    for (std::size_t count = 0; count <= c.spans.size() + 1; ++count) {
      std::vector<std::string_view> first;
      for (std::size_t i = 0; i < count && i < c.spans.size(); ++i) {
        first.push_back(c.spans[i].comment_text);
      }
      EXPECT_EQ(RemarkHarvest::first_comments(c.content, c.language, count), first)
          << c.name << " " << count;
    }
  }
}

TEST(RemarkScanner, CraftedInputFinishesAndKeepsTheCommentsFound) {
  // Thousands of openers that never close: every attempt runs to the end of the text.
  std::string content = "/* kept */ // line\n";
  for (int i = 0; i < 100'000; ++i) content += "/* * ";
  content += "\n// after";
  const auto spans = scan(content, "c");
  EXPECT_EQ(spans, (std::vector<RemarkSpan>{{1, 1, "line"}, {3, 3, "after"}, {1, 1, "kept"}}));
}

TEST(RemarkGitignore, LoadsTrimmedLinesAndMatchesByPlainRules) {
  TempDir dir;
  ChangeDir here(dir.path());
  // Lines are split on LF, CRLF and a lone CR, so "*.log" and "docs/api" become two patterns.
  // Surrounding blanks are trimmed, and empty lines and lines starting with # are dropped.
  dir.write(".gitignore", "  build/  \n\n# generated\r\n*.log\rdocs/api\n/dist\n");
  const RemarkHarvest harvest;
  EXPECT_EQ(harvest.gitignore_patterns(),
            (std::vector<std::string>{"build/", "*.log", "docs/api", "/dist"}));
  struct Case {
    const char* relative;
    bool ignored;
  };
  // Paths are taken relative to the working directory and matched as prefixes, not globs. "build/"
  // covers build and what lies below it, but not src/build. "*.log" does not match x.log.
  // "docs/api" stops at a path component, so docs/api2 is not ignored. "/dist", with its leading
  // slash, matches nothing here.
  const Case cases[] = {
      {"build/a.py", true},      {"build", true},
      {"src/build/a.py", false}, {"x.log", false},
      {"docs/api", true},        {"docs/api/x.py", true},
      {"docs/api2/x.py", false}, {"src/docs/api/x.py", false},
      {"dist/a.js", false},      {"src/main.c", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(harvest.is_ignored(dir.path() / c.relative), c.ignored) << c.relative;
  }
  // A line without "/" matches anywhere, inside names too.
  const RemarkHarvest substring({"log"});
  for (const char* relative : {"catalog.py", "blog/post.md", "x.log"}) {
    EXPECT_TRUE(substring.is_ignored(dir.path() / relative)) << relative;
  }
  // Outside the working directory, or relative: never ignored.
  EXPECT_FALSE(harvest.is_ignored("/elsewhere/build/a.py"));
  EXPECT_FALSE(harvest.is_ignored("build/a.py"));
}

TEST(RemarkGitignore, UnreadableOrInvalidFilesIgnoreNothing) {
  TempDir dir;
  ChangeDir here(dir.path());
  EXPECT_TRUE(RemarkHarvest().gitignore_patterns().empty());

  // One invalid UTF-8 byte drops the whole file, its valid lines too.
  dir.write(".gitignore", "a\nb\nc\xff\n");
  EXPECT_TRUE(RemarkHarvest().gitignore_patterns().empty());

  // A byte-order mark is no white space: the first line is no longer a comment.
  dir.write(".gitignore", "\xef\xbb\xbf# note\nx\n");
  EXPECT_EQ(RemarkHarvest().gitignore_patterns(),
            (std::vector<std::string>{"\xef\xbb\xbf# note", "x"}));

  fs::remove(dir.path() / ".gitignore");
  fs::create_directory(dir.path() / ".gitignore");
  EXPECT_TRUE(RemarkHarvest().gitignore_patterns().empty());
  fs::remove(dir.path() / ".gitignore");
  // A directory or a FIFO in its place gives no patterns; the FIFO has no writer, so this case
  // also returns only if loading does not wait on it.
  ASSERT_EQ(::mkfifo((dir.path() / ".gitignore").c_str(), 0600), 0);
  EXPECT_TRUE(RemarkHarvest().gitignore_patterns().empty());
}

TEST(RemarkFile, RecordsOrNothing) {
  TempDir dir;
  ChangeDir here(dir.path());
  dir.write(".gitignore", "vendor/\n");
  dir.write("vendor/lib.py", "# hidden\n");
  dir.write("notes.txt", "# not source\n");
  dir.write("plot.r", "# r has no patterns\n");
  dir.write("plain.py", "x = 1\n");
  dir.write("dir.py/inner.txt", "");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.py").c_str(), 0600), 0);
  const RemarkHarvest harvest;
  // Each of these gives no record: ignored by .gitignore, an unknown suffix, a language without
  // patterns, no comments, a directory with a source suffix, a missing path and a FIFO.
  for (const char* name :
       {"vendor/lib.py", "notes.txt", "plot.r", "plain.py", "dir.py", "missing.py", "pipe.py"}) {
    EXPECT_FALSE(harvest.extract_comments_from_file(dir.path() / name)) << name;
  }

  dir.write("lf.c", "\n\n/* a\n\nb */\n\n// seven\n\n/* nine */\n");
  dir.write("sub/crlf.c", "\r\n\r\n/* a\r\n\r\nb */\r\n\r\n// seven\r\n\r\n/* nine */\r\n");
  const std::vector<RemarkLine> expected{{"7", "seven"}, {"3-5", "a\n\nb"}, {"9", "nine"}};
  const auto lf = harvest.extract_comments_from_file(dir.path() / "lf.c");
  ASSERT_TRUE(lf);
  EXPECT_EQ(*lf, (FileRemarks{"lf.c", expected}));
  const auto crlf = harvest.extract_comments_from_file(dir.path() / "sub/crlf.c");
  ASSERT_TRUE(crlf);
  EXPECT_EQ(*crlf, (FileRemarks{"sub/crlf.c", expected}));

  // A relative path is opened from the working directory and keeps its own text.
  const auto relative = harvest.extract_comments_from_file("sub/./crlf.c");
  ASSERT_TRUE(relative);
  // "sub/./crlf.c" is reported as "sub/crlf.c", relative to the working directory.
  EXPECT_EQ(relative->file, "sub/crlf.c");
  TempDir other;
  other.write("o.go", "// outside\n");
  // A file outside the working directory is reported by its absolute path.
  const auto outside = harvest.extract_comments_from_file(other.path() / "o.go");
  ASSERT_TRUE(outside);
  EXPECT_EQ(outside->file, (other.path() / "o.go").string());
}

TEST(RemarkScan, WalksHiddenDirectoriesButNotLinksOrPipes) {
  TempDir dir;
  dir.write(".hidden/a.py", "# one\n");
  dir.write("src/b.py", "# two\n");
  // The link to src would give b.py a second time, and the FIFO has no writer; the walk passes
  // both by but enters the hidden directory.
  fs::create_symlink("src", dir.path() / "link");
  ASSERT_EQ(::mkfifo((dir.path() / "pipe.c").c_str(), 0600), 0);
  ChangeDir here(dir.path());
  const RemarkHarvest harvest;
  std::set<std::string> files;
  for (const FileRemarks& record : harvest.scan_directory()) files.insert(record.file);
  EXPECT_EQ(files, (std::set<std::string>{".hidden/a.py", "src/b.py"}));
  // A missing directory gives an empty list rather than an error.
  EXPECT_TRUE(harvest.scan_directory(dir.path() / "missing").empty());
  // A relative directory gives paths in their own form.
  const auto records = harvest.scan_directory(fs::path("src"));
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].file, "src/b.py");
}

TEST(RemarkScan, ManyFilesComeInWalkOrder) {
  // Enough files for the extraction to run on several threads.
  TempDir dir;
  for (int d = 0; d < 4; ++d) {
    for (int f = 0; f < 100; ++f) {
      dir.write("d" + std::to_string(d) + "/f" + std::to_string(f) + ".rs",
                "// file " + std::to_string(f) + "\n");
    }
  }
  ChangeDir here(dir.path());
  std::vector<std::string> walk_order;
  // The reference order is the order in which platform::walk_tree hands out regular files,
  // directory by directory.
  platform::walk_tree(
      dir.path(), [&](const fs::path& directory, std::vector<platform::WalkEntry>& entries) {
        for (const auto& entry : entries) {
          if (entry.kind == platform::EntryKind::kRegular) {
            walk_order.push_back((directory / entry.name).lexically_relative(dir.path()).string());
          }
        }
      });
  std::vector<std::string> scanned;
  for (const FileRemarks& record : RemarkHarvest().scan_directory()) scanned.push_back(record.file);
  EXPECT_EQ(scanned.size(), 400u);
  // Extraction may spread over several threads, yet all 400 records must come back in walk order.
  EXPECT_EQ(scanned, walk_order);
}

TEST(RemarkSave, WritesTheDocumentOrFailsWithoutDamage) {
  TempDir dir;
  const std::string out = (dir.path() / "c.json").string();
  // An empty list writes "[]" and reports no skipped names.
  EXPECT_TRUE(RemarkHarvest::save_to_json({}, out).empty());
  EXPECT_EQ(dir.read("c.json"), "[]");

  const std::vector<FileRemarks> records{{"bad\xff.py", {{"1", "x"}}}, {"ok.py", {{"2", "y"}}}};
  // A record whose file name is not valid UTF-8 is left out of the file and its name returned; the
  // rest are written with two-space indentation.
  EXPECT_EQ(RemarkHarvest::save_to_json(records, out), (std::vector<std::string>{"bad\xff.py"}));
  EXPECT_EQ(
      dir.read("c.json"),
      "[\n  {\n    \"file\": \"ok.py\",\n    \"comments\": [\n      {\n        \"line\": \"2\",\n"
      "        \"content\": \"y\"\n      }\n    ]\n  }\n]");

  // Saving into a missing directory throws SaveError whose message starts with the "failed to save
  // the JSON file" prefix, and the directory is not created.
  try {
    RemarkHarvest::save_to_json(records, (dir.path() / "missing/c.json").string());
    FAIL() << "saved into a missing directory";
  } catch (const SaveError& error) {
    EXPECT_EQ(std::string(error.what()).rfind("保存JSON文件失败: ", 0), 0u) << error.what();
  }
  EXPECT_FALSE(fs::exists(dir.path() / "missing"));
  // A path that names a directory also throws SaveError.
  EXPECT_THROW(RemarkHarvest::save_to_json(records, dir.path().string()), SaveError);
}

TEST(RemarkSave, StreamedDocumentEqualsTheGeneralJsonWriter) {
  // Every byte value below U+0080 and a few beyond, in names, line texts and contents.
  std::string all;
  for (int c = 1; c < 0x80; ++c) all.push_back(static_cast<char>(c));
  const std::vector<FileRemarks> records{
      {"a.c", {{"1", all}, {"2-3", "中文\n注释 \u2028 \U0001F600"}}},
      {"dir/\"q\"\\b.py", {{"7", "x"}}},
      {"empty.go", {}},
  };
  // The reference is built with ordered_json, which keeps keys in insertion order: file before
  // comments, line before content.
  nlohmann::ordered_json document = nlohmann::ordered_json::array();
  for (const FileRemarks& record : records) {
    nlohmann::ordered_json comments = nlohmann::ordered_json::array();
    for (const RemarkLine& c : record.comments) {
      comments.push_back(nlohmann::ordered_json{{"line", c.line}, {"content", c.content}});
    }
    document.push_back(nlohmann::ordered_json{{"file", record.file}, {"comments", comments}});
  }
  // The streamed writer must match the general writer byte for byte for all these texts, and give
  // "[]" for no records.
  EXPECT_EQ(comments_document(records), platform::to_pretty_json(document));
  EXPECT_EQ(comments_document({}), "[]");
}

class RemarkCommand : public ::testing::Test {
 protected:
  // Runs the command with a scripted console inside the temporary project and returns what it
  // wrote to standard output.
  std::string run() {
    platform::ScriptedConsole console;
    platform::ConsoleOverride use(console);
    ChangeDir here(dir.path());
    extract_comments();
    return console.output();
  }
  // The absolute path the command names in its last status line.
  std::string saved_to() const { return (dir.path() / ".zerv" / "comments.json").string(); }

  TempDir dir;
};

TEST_F(RemarkCommand, WritesTheCommentsFileOfAFixtureTree) {
  fs::copy(fs::path(ZERV_TEST_DATA) / "comments/tree", dir.path(), fs::copy_options::recursive);
  // The fixture tree gives three files and seven comments, and the file written must equal the
  // expected fixture byte for byte.
  EXPECT_EQ(run(),
            "正在扫描目录并提取注释...\n注释提取完成！\n扫描的文件数量: 3\n提取的注释总数: 7\n"
            "结果已保存到: " +
                saved_to() + "\n");
  TempDir expected;
  fs::copy(fs::path(ZERV_TEST_DATA) / "comments/expected_comments.json", expected.path() / "e");
  EXPECT_EQ(dir.read(".zerv/comments.json"), expected.read("e"));

  // A second run replaces the file whole.
  fs::remove(dir.path() / "main.c");
  fs::remove_all(dir.path() / "sub/deep");
  // The second run writes a new file rather than merging with the old one, so main.c is gone from
  // it.
  run();
  EXPECT_EQ(dir.read(".zerv/comments.json").find("main.c"), std::string::npos);
}

TEST_F(RemarkCommand, ShowsProgressOnATerminalOnly) {
  dir.write("a.py", "# one\n");
  dir.write("sub/b.py", "# two\n");
  dir.write("c.txt", "# not source\n");
  zerv::testing::SlowProgressClock slow;
  lingua::set_language("en");
  // Progress goes to standard error only when that is a terminal, and no carriage return reaches
  // standard output in either case.
  for (const bool terminal : {true, false}) {
    platform::ScriptedConsole console;
    console.set_error_terminal(terminal);
    platform::ConsoleOverride use(console);
    ChangeDir here(dir.path());
    extract_comments();
    EXPECT_EQ(console.output().find('\r'), std::string::npos);
    if (!terminal) {
      EXPECT_EQ(console.error_output(), "");
      continue;
    }
    // The two source files, counted as the walk finds them and as they are done, on one
    // line rewritten in place and erased at the end.
    const std::string shown = console.error_output();
    EXPECT_TRUE(shown.starts_with("\r")) << shown;
    // \x1b[K erases to the end of the line, so each update overwrites the one before; c.txt has no
    // known suffix and is not counted.
    EXPECT_NE(shown.find("\r2 of 2 files\x1b[K"), std::string::npos) << shown;
    EXPECT_TRUE(shown.ends_with("\r2 of 2 files\x1b[K\r\x1b[K")) << shown;
    EXPECT_EQ(shown.find('\n'), std::string::npos) << shown;
  }
}

TEST_F(RemarkCommand, NothingFoundLeavesEverythingAsItWas) {
  dir.write("a.py", "x = 1\n");
  dir.write("b.txt", "# not source\n");
  // With no source file holding comments there is one message and no .zerv directory.
  EXPECT_EQ(run(), "正在扫描目录并提取注释...\n未找到任何包含注释的编程语言文件。\n");
  EXPECT_FALSE(fs::exists(dir.path() / ".zerv"));

  dir.write(".zerv/comments.json", "old");
  run();
  // An existing comments file is left untouched when nothing is found.
  EXPECT_EQ(dir.read(".zerv/comments.json"), "old");
}

TEST_F(RemarkCommand, ReportsErrorsInOneLine) {
  dir.write("a.py", "# one\n");
  dir.write(".zerv", "a file");
  const std::string output = run();
  // A regular file named .zerv stops the run. The error carries the system's "File exists" text,
  // and the output is the start line and one error line.
  EXPECT_EQ(output.rfind("正在扫描目录并提取注释...\n注释提取过程中发生错误: ", 0), 0u) << output;
  EXPECT_NE(output.find("File exists"), std::string::npos) << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2);
  EXPECT_EQ(dir.read(".zerv"), "a file");
}

TEST_F(RemarkCommand, ReportsAFailedWriteInOneLine) {
  dir.write("a.py", "# one\n");
  // A directory in the file's place cannot be replaced, whoever runs the test.
  dir.write(".zerv/comments.json/keep", "x");
  const std::string output = run();
  EXPECT_EQ(
      output.rfind("正在扫描目录并提取注释...\n注释提取过程中发生错误: 保存JSON文件失败: ", 0), 0u)
      << output;
  EXPECT_EQ(std::count(output.begin(), output.end(), '\n'), 2);
  EXPECT_EQ(dir.read(".zerv/comments.json/keep"), "x");
  // After the failed write .zerv holds only that directory, so no temporary file is left behind.
  EXPECT_EQ(std::distance(fs::directory_iterator(dir.path() / ".zerv"), fs::directory_iterator()),
            1);
}

TEST_F(RemarkCommand, AnUndecodableFileNameIsLeftOutWithAWarning) {
  dir.write("ok.py", "# one\n# two\n");
  dir.write("bad\xff.py", "# three\n");
  const std::string output = run();
  // The name is shown with its byte escaped as \xff, and neither count includes the skipped file.
  EXPECT_NE(output.find("警告: 文件名不是有效的UTF-8，其注释未写入: bad\\xff.py\n"),
            std::string::npos)
      << output;
  EXPECT_NE(output.find("扫描的文件数量: 1\n提取的注释总数: 2\n"), std::string::npos) << output;
  EXPECT_EQ(dir.read(".zerv/comments.json").find("bad"), std::string::npos);
}

// A link leading out of the project is skipped like a file that cannot be read; one that
// stays inside is read.
TEST_F(RemarkCommand, ALinkLeadingOutOfTheProjectIsSkipped) {
  TempDir outside;
  outside.write("secret.c", "// outside secret\n");
  dir.write("in.c", "// inside\n");
  dir.write("sub/real.c", "// real\n");
  // Three links leave the project: an absolute one, a relative one climbing two levels from sub,
  // and one to the outside directory. inlink.c points at sub/real.c and is read under its own
  // name. The count of 3 is therefore in.c, sub/real.c and inlink.c.
  fs::create_symlink(outside.path() / "secret.c", dir.path() / "link.c");
  fs::create_symlink(
      "../../" + fs::relative(outside.path() / "secret.c", dir.path().parent_path()).string(),
      dir.path() / "sub/up.c");
  fs::create_symlink(outside.path(), dir.path() / "outdir");
  fs::create_symlink("sub/real.c", dir.path() / "inlink.c");
  const std::string output = run();
  const std::string saved = dir.read(".zerv/comments.json");
  EXPECT_EQ(saved.find("outside secret"), std::string::npos) << saved;
  EXPECT_NE(saved.find("\"inlink.c\""), std::string::npos) << saved;
  EXPECT_NE(output.find("扫描的文件数量: 3\n"), std::string::npos) << output;
}

TEST_F(RemarkCommand, WritesWhatTheScanAndTheDocumentGive) {
  // Enough files in enough directories for several workers, with the shapes that change
  // a record: nested and hidden directories, CRLF, invalid bytes, a name that is not
  // UTF-8, files without comments, links and ignored files.
  dir.write(".gitignore", "vendor/\n");
  dir.write("vendor/skip.py", "# ignored\n");
  // This makes 540 files in six directories with three subdirectories each. Every seventh is C
  // without comments. The other multiples of five are CRLF Python with a docstring holding an
  // invalid byte, and the rest are Go with a line comment and a block comment.
  for (int d = 0; d < 6; ++d) {
    for (int f = 0; f < 90; ++f) {
      const std::string stem =
          "d" + std::to_string(d) + "/s" + std::to_string(f % 3) + "/f" + std::to_string(f);
      if (f % 7 == 0) {
        dir.write(stem + ".c", "int x;\n");
      } else if (f % 5 == 0) {
        dir.write(stem + ".py", "x = 1  # \"q\"\r\n\"\"\"doc\r\nmore\xff\"\"\"\r\n");
      } else {
        dir.write(stem + ".go", "// line " + std::to_string(f) + "\n/* block\n\t*/ x\n");
      }
    }
  }
  dir.write(".hidden/deep/a.lua", "--[[ 中文\n]] -- tail\n");
  dir.write("bad\xff.js", "// lost\n");
  fs::create_symlink("d0/s0/f1.go", dir.path() / "link.go");
  fs::create_symlink("d1", dir.path() / "dir_link");

  std::string expected;
  {
    ChangeDir here(dir.path());
    const RemarkHarvest harvest;
    // The expected file is what scan_directory gives, minus the record whose name is not UTF-8,
    // written by comments_document.
    std::vector<FileRemarks> records = harvest.scan_directory();
    std::erase_if(records, [](const FileRemarks& r) { return r.file == "bad\xff.js"; });
    expected = comments_document(records);
  }
  const std::string output = run();
  EXPECT_NE(output.find("bad\\xff.js"), std::string::npos) << output;
  EXPECT_EQ(dir.read(".zerv/comments.json"), expected);
}

TEST_F(RemarkCommand, RefusesToWriteThroughALinkThatLeavesTheProject) {
  TempDir outside;
  outside.write("target.json", "outside data");
  outside.write("zerv/comments.json", "outside comments");
  struct Case {
    const char* name;
    std::function<void(const fs::path& project)> arrange;
  };
  // These are four ways for .zerv or its comments.json to lead outside the project or onto a
  // regular file. Each must end the run with one error line and leave the outside files, and the
  // single entry in outside/zerv, as they were.
  const Case cases[] = {
      {"the file links out",
       [&](const fs::path& project) {
         fs::create_directory(project / ".zerv");
         fs::create_symlink(outside.path() / "target.json", project / ".zerv/comments.json");
       }},
      {"the directory links out",
       [&](const fs::path& project) {
         fs::create_symlink(outside.path() / "zerv", project / ".zerv");
       }},
      {"the directory links to a file",
       [&](const fs::path& project) {
         fs::create_symlink(outside.path() / "target.json", project / ".zerv");
       }},
      {"the file links out through a relative link",
       [&](const fs::path& project) {
         fs::create_directory(project / ".zerv");
         fs::create_symlink(fs::relative(outside.path() / "target.json", project / ".zerv"),
                            project / ".zerv/comments.json");
       }},
  };
  for (const Case& c : cases) {
    TempDir project;
    project.write("a.py", "# one\n");
    c.arrange(project.path());
    platform::ScriptedConsole console;
    platform::ConsoleOverride use(console);
    ChangeDir here(project.path());
    EXPECT_FALSE(extract_comments()) << c.name;
    EXPECT_EQ(console.output().rfind("正在扫描目录并提取注释...\n注释提取过程中发生错误: ", 0), 0u)
        << c.name << ": " << console.output();
    EXPECT_EQ(std::count(console.output().begin(), console.output().end(), '\n'), 2) << c.name;
    EXPECT_EQ(outside.read("target.json"), "outside data") << c.name;
    EXPECT_EQ(outside.read("zerv/comments.json"), "outside comments") << c.name;
    EXPECT_EQ(
        std::distance(fs::directory_iterator(outside.path() / "zerv"), fs::directory_iterator()), 1)
        << c.name;
  }
}

TEST_F(RemarkCommand, ALinkThatStaysInsideIsWrittenThrough) {
  dir.write("a.py", "# one\n");
  dir.write("keep/comments.json", "old");
  fs::create_directory(dir.path() / ".zerv");
  fs::create_symlink("../keep/comments.json", dir.path() / ".zerv/comments.json");
  EXPECT_NE(run().find("注释提取完成！"), std::string::npos);
  // The link stays a link, and its target inside the project receives the new document.
  EXPECT_TRUE(fs::is_symlink(dir.path() / ".zerv/comments.json"));
  EXPECT_NE(dir.read("keep/comments.json").find("\"content\": \"one\""), std::string::npos);
}

TEST_F(RemarkCommand, TemporaryFilesOfKilledRunsAreRemovedByTheNextRun) {
  dir.write("a.py", "# one\n");
  // What a run killed between naming its temporary file and the rename leaves behind.
  dir.write(".zerv/.comments.json.zerv-Ab3xZ9", "[\n  {");
  dir.write(".zerv/.comments.json.zerv-000000", "");
  // Names that are not of that form stay.
  dir.write(".zerv/.comments.json.zerv-short", "mine");
  dir.write(".zerv/.other.json.zerv-Ab3xZ9", "mine");
  dir.write(".zerv/notes.txt", "mine");
  EXPECT_NE(run().find("注释提取完成！"), std::string::npos);
  std::set<std::string> left;
  for (const auto& entry : fs::directory_iterator(dir.path() / ".zerv")) {
    left.insert(entry.path().filename().string());
  }
  // After the run .zerv holds comments.json, its copy comments.extracted.json, and the three names
  // that were not removed.
  EXPECT_EQ(left, (std::set<std::string>{".comments.json.zerv-short", ".other.json.zerv-Ab3xZ9",
                                         "notes.txt", "comments.json", "comments.extracted.json"}));
}

// Resets the extraction's seams when a test ends, however it ends.
struct Seams {
  // Runs even when an assertion or exception ends the test early, so no hook stays set for later
  // tests.
  ~Seams() {
    set_read_hook(nullptr);
    platform::set_after_listing_hook(nullptr);
  }
};

TEST_F(RemarkCommand, AFileWhoseRecordCannotBeMadeEndsTheRunAndKeepsTheOldFile) {
  const Seams seams;
  struct Case {
    const char* name;
    std::function<void()> fail;
    std::string reason;
  };
  const Case cases[] = {
      {"an input error",
       [] { throw platform::FileError("cannot read sub/huge.c: Input/output error"); },
       "cannot read sub/huge.c: Input/output error"},
      {"no memory", [] { throw std::bad_alloc(); }, "not enough memory to read it"},
  };
  for (const Case& c : cases) {
    TempDir project;
    for (int i = 0; i < 20; ++i) project.write("src/f" + std::to_string(i) + ".c", "// small\n");
    project.write("sub/huge.c", "// huge\n");
    project.write(".zerv/comments.json", "old");
    // The read hook raises while sub/huge.c is read among twenty other files. Either failure ends
    // the whole run with one line naming the file, with std::bad_alloc reported as a lack of
    // memory. The old comments.json stays, and no extracted copy is written.
    set_read_hook([&](const std::string& relative) {
      if (relative == "sub/huge.c") c.fail();
    });
    platform::ScriptedConsole console;
    platform::ConsoleOverride use(console);
    ChangeDir here(project.path());
    EXPECT_FALSE(extract_comments()) << c.name;
    EXPECT_EQ(console.output(),
              "正在扫描目录并提取注释...\n注释提取过程中发生错误: cannot extract the comments of "
              "sub/huge.c: " +
                  c.reason + "\n")
        << c.name;
    EXPECT_EQ(project.read(".zerv/comments.json"), "old") << c.name;
    EXPECT_FALSE(fs::exists(project.path() / ".zerv/comments.extracted.json")) << c.name;
  }
}

// A file or directory that goes, or changes kind, between the listing and its reading is
// skipped like an unreadable one, and the run goes on.
TEST_F(RemarkCommand, WhatVanishesDuringTheRunIsSkipped) {
  const Seams seams;
  dir.write("a.py", "# kept\n");
  dir.write("gone/b.py", "# gone\n");
  dir.write("kind/c.py", "# became a directory\n");
  dir.write("late.py", "# removed before its read\n");
  // An empty relative path is the project root: right after its listing the gone directory is
  // removed, before the walk reaches it.
  platform::set_after_listing_hook([&](const std::string& relative) {
    if (relative.empty()) fs::remove_all(dir.path() / "gone");
  });
  // late.py is deleted, and kind/c.py is replaced by a directory of the same name, as each comes
  // up for reading.
  set_read_hook([&](const std::string& relative) {
    if (relative == "late.py") fs::remove(dir.path() / "late.py");
    if (relative == "kind/c.py") {
      fs::remove(dir.path() / "kind/c.py");
      fs::create_directory(dir.path() / "kind/c.py");
    }
  });
  const std::string output = run();
  // Only a.py survives, so one file and one comment are counted.
  EXPECT_NE(output.find("注释提取完成！\n扫描的文件数量: 1\n提取的注释总数: 1\n"),
            std::string::npos)
      << output;
  EXPECT_NE(dir.read(".zerv/comments.json").find("\"file\": \"a.py\""), std::string::npos);
}

// A second extraction keeps the comments file it replaces when that holds edits the sources
// do not hold yet; the rest of its output stays the same.
TEST_F(RemarkCommand, ReplacingEditsNotYetInjectedKeepsThePreviousFile) {
  const std::string kKept =
      "原注释文件含有尚未注入的修改，已保留为: " + (dir.path() / ".zerv").string() +
      "/comments.json.previous\n";
  struct Case {
    const char* name;
    // Changes the first run's files (the source `a.py` and the `.zerv` files).
    std::function<void(TempDir&)> change;
    bool kept;
  };
  // Replaces the first occurrence of from in comments.json; each case names text that is there.
  const auto edit = [](TempDir& d, const std::string& from, const std::string& to) {
    std::string text = d.read(".zerv/comments.json");
    text.replace(text.find(from), from.size(), to);
    d.write(".zerv/comments.json", text);
  };
  using Ordered = nlohmann::ordered_json;
  const std::string kComments = ".zerv/comments.json";
  const std::string kExtracted = ".zerv/comments.extracted.json";
  // Rewrites one of the files as a JSON document, changed, in the given indent.
  const auto change = [](TempDir& d, const std::string& name,
                         const std::function<void(Ordered&)>& how, int indent = 2) {
    Ordered doc = Ordered::parse(d.read(name));
    how(doc);
    // dump with indent -1 writes the whole document on one line, and false leaves non-ASCII text
    // unescaped.
    d.write(name, doc.dump(indent, ' ', false));
  };
  const auto reorder = [&](TempDir& d, const std::string& name) {
    change(d, name, [](Ordered& doc) { std::swap(doc[0], doc[1]); });
  };
  // Ends one of the files just before `at`.
  const auto cut = [](TempDir& d, const std::string& name, const std::string& at) {
    const std::string text = d.read(name);
    d.write(name, text.substr(0, text.find(at)));
  };
  // Whether the file is kept depends on entries that differ from the extracted copy and are not
  // yet in the sources. An entry's text counts as edited when it differs beyond surrounding
  // blanks, and a range entry such as "3-5" counts whenever it differs. An edit counts as injected
  // when that source line already holds that comment. Reordered records, another layout, dropped
  // records and records without comments keep nothing. A malformed line value, a comments file
  // that is not complete JSON, and an added entry the sources lack keep the file.
  const Case cases[] = {
      {"nothing edited", [](TempDir&) {}, false},
      {"an entry edited", [&](TempDir& d) { edit(d, "\"two\"", "\"two, edited\""); }, true},
      {"an entry cleared", [&](TempDir& d) { edit(d, "\"two\"", "\"\""); }, true},
      {"blanks around an entry's text", [&](TempDir& d) { edit(d, "\"two\"", "\" two \""); },
       false},
      // Injection leaves these entries out, so nothing else holds what they say.
      {"a range edited", [&](TempDir& d) { edit(d, "\"doc\"", "\"new doc\""); }, true},
      {"a range moved", [&](TempDir& d) { edit(d, "\"3-5\"", "\"3-6\""); }, true},
      {"an edit already injected",
       [&](TempDir& d) {
         edit(d, "\"two\"", "\"two, edited\"");
         d.write("a.py", "x = 1  # one\ny = 2  # two, edited\n\"\"\"\ndoc\n\"\"\"\n");
       },
       false},
      // Lines whose numbers sort otherwise as text ("10" before "9").
      {"edits already injected on lines 9 and 10",
       [&](TempDir& d) {
         change(d, kComments, [](Ordered& doc) {
           doc[0]["comments"][0] = {{"line", "9"}, {"content", "one, edited"}};
           doc[0]["comments"][1] = {{"line", "10"}, {"content", "two, edited"}};
         });
         d.write("a.py",
                 "x = 1\ny = 2\n\"\"\"\ndoc\n\"\"\"\n\n\n\nz = 1  # one, edited\n"
                 "w = 2  # two, edited\n");
       },
       false},
      {"an edit whose line changed since",
       [&](TempDir& d) {
         edit(d, "\"two\"", "\"two, edited\"");
         d.write("a.py", "import os\nx = 1  # one\ny = 2  # two\n\"\"\"\ndoc\n\"\"\"\n");
       },
       true},
      // Injection refuses an entry whose line it cannot read; the edit stays until it is fixed.
      {"an edited entry's line the number 1",
       [&](TempDir& d) {
         change(d, kComments, [](Ordered& doc) {
           doc[0]["comments"][0] = {{"line", 1}, {"content", "one, edited"}};
         });
       },
       true},
      {"an unedited entry's line the number 1",
       [&](TempDir& d) {
         change(d, kComments, [](Ordered& doc) { doc[0]["comments"][0]["line"] = 1; });
       },
       true},
      {"an entry's line the number 1.0",
       [&](TempDir& d) {
         change(d, kComments, [](Ordered& doc) { doc[0]["comments"][0]["line"] = 1.0; });
       },
       true},
      {"an entry's line the number -1",
       [&](TempDir& d) {
         change(d, kComments, [](Ordered& doc) { doc[0]["comments"][0]["line"] = -1; });
       },
       true},
      {"an entry's line \"-1\"", [&](TempDir& d) { edit(d, "\"1\"", "\"-1\""); }, true},
      {"an entry's line \"1.0\"", [&](TempDir& d) { edit(d, "\"1\"", "\"1.0\""); }, true},
      {"an entry's line \"01\"", [&](TempDir& d) { edit(d, "\"1\"", "\"01\""); }, true},
      {"an entry's line \"5-3\"", [&](TempDir& d) { edit(d, "\"3-5\"", "\"5-3\""); }, true},
      {"an entry without a line",
       [&](TempDir& d) {
         change(d, kComments, [](Ordered& doc) { doc[0]["comments"][0].erase("line"); });
       },
       true},
      {"no extracted comments beside it, nothing edited",
       [](TempDir& d) { fs::remove(d.path() / ".zerv/comments.extracted.json"); }, false},
      {"no extracted comments beside it, an entry edited",
       [&](TempDir& d) {
         fs::remove(d.path() / ".zerv/comments.extracted.json");
         edit(d, "\"one\"", "\"one, edited\"");
       },
       true},
      {"no JSON", [](TempDir& d) { d.write(".zerv/comments.json", "[{"); }, true},
      // Copying a value this deep would overflow the stack: such a file is no comments file.
      {"nesting past any real file",
       [&](TempDir& d) {
         // Two million brackets on each side make the entry nest far past any real file; the run
         // must still finish, and it keeps the file.
         edit(d, "\"two\"", std::string(2000000, '[') + std::string(2000000, ']'));
       },
       true},
      {"extracted comments nested past any real file",
       [](TempDir& d) {
         // Deep nesting in the extracted copy alone, with nothing edited, does not keep the file.
         d.write(".zerv/comments.extracted.json",
                 "[{\"file\": \"a.py\", \"comments\": [{\"line\": " + std::string(2000000, '[') +
                     std::string(2000000, ']') + "}]}]");
       },
       false},
      // The two files hold the records in the same order until one of them is changed:
      // records moved, added, dropped or rewritten decide the same as in place.
      {"records reordered", [&](TempDir& d) { reorder(d, kComments); }, false},
      {"records reordered, an entry edited",
       [&](TempDir& d) {
         edit(d, "\"two\"", "\"two, edited\"");
         reorder(d, kComments);
       },
       true},
      {"extracted records reordered", [&](TempDir& d) { reorder(d, kExtracted); }, false},
      {"extracted records reordered, an entry edited",
       [&](TempDir& d) {
         edit(d, "\"other\"", "\"other, edited\"");
         reorder(d, kExtracted);
       },
       true},
      {"a record missing",
       [&](TempDir& d) { change(d, kComments, [](Ordered& doc) { doc.erase(1); }); }, false},
      {"a record missing, another one edited",
       [&](TempDir& d) {
         edit(d, "\"one\"", "\"one, edited\"");
         change(d, kComments, [](Ordered& doc) { doc.erase(1); });
       },
       true},
      {"an extracted record missing, its entry edited",
       [&](TempDir& d) {
         edit(d, "\"other\"", "\"other, edited\"");
         change(d, kExtracted, [](Ordered& doc) { doc.erase(1); });
       },
       true},
      {"an extracted record missing, nothing edited",
       [&](TempDir& d) { change(d, kExtracted, [](Ordered& doc) { doc.erase(0); }); }, false},
      {"a record repeated",
       [&](TempDir& d) {
         change(d, kComments, [](Ordered& doc) { doc.insert(doc.begin(), doc[1]); });
       },
       false},
      {"a record repeated, its copy edited",
       [&](TempDir& d) {
         change(d, kComments, [](Ordered& doc) {
           doc.push_back(doc[0]);
           doc[2]["comments"][0]["content"] = "one, edited";
         });
       },
       true},
      {"a record added for a file without that comment",
       [&](TempDir& d) {
         change(d, kComments, [](Ordered& doc) {
           // No c.py exists in the project, so the added comment is in no source and the file is
           // kept.
           doc.push_back({{"file", "c.py"}, {"comments", {{{"line", "1"}, {"content", "new"}}}}});
         });
       },
       true},
      {"a record added for a file without that range",
       [&](TempDir& d) {
         change(d, kComments, [](Ordered& doc) {
           doc.push_back({{"file", "c.py"}, {"comments", {{{"line", "1-2"}, {"content", "x"}}}}});
         });
       },
       true},
      {"a record added whose comments are no list",
       [&](TempDir& d) {
         change(d, kComments, [](Ordered& doc) {
           doc.push_back({{"file", "d.py"}, {"comments", "not a list"}});
         });
       },
       true},
      {"a record added without a file",
       [&](TempDir& d) {
         change(d, kComments, [](Ordered& doc) {
           doc.push_back({{"comments", {{{"line", "1"}, {"content", "x"}}}}});
         });
       },
       true},
      {"a record added without comments",
       [&](TempDir& d) {
         change(d, kComments, [](Ordered& doc) {
           // An added record with an empty comments list carries no entry, so the file is not
           // kept.
           doc.push_back({{"file", "d.py"}, {"comments", Ordered::array()}});
         });
       },
       false},
      {"an entry added that is no object",
       [&](TempDir& d) {
         change(d, kComments, [](Ordered& doc) { doc[1]["comments"].push_back("# new"); });
       },
       true},
      {"an entry's text that is no text",
       [&](TempDir& d) {
         change(d, kComments, [](Ordered& doc) { doc[0]["comments"][1]["content"] = 2; });
       },
       true},
      {"written in another layout",
       [&](TempDir& d) {
         // Parsing and rewriting on one line, with no change, counts as no edit.
         change(
             d, kComments, [](Ordered&) {}, -1);
       },
       false},
      {"written in another layout, an entry edited",
       [&](TempDir& d) {
         edit(d, "\"two\"", "\"two, edited\"");
         change(
             d, kComments, [](Ordered&) {}, 4);
       },
       true},
      {"cut short inside a record", [&](TempDir& d) { cut(d, kComments, "\"two\""); }, true},
      {"cut short after a record", [&](TempDir& d) { cut(d, kComments, "\n  },"); }, true},
      {"cut short before its end", [&](TempDir& d) { cut(d, kComments, "\n]"); }, true},
      {"extracted comments cut short", [&](TempDir& d) { cut(d, kExtracted, "\"two\""); }, false},
      {"extracted comments cut short, an entry edited",
       [&](TempDir& d) {
         edit(d, "\"one\"", "\"one, edited\"");
         cut(d, kExtracted, "\n  },");
       },
       true},
  };
  for (const Case& c : cases) {
    fs::remove_all(dir.path());
    dir.write("a.py", "x = 1  # one\ny = 2  # two\n\"\"\"\ndoc\n\"\"\"\n");
    dir.write("b.py", "# other\n");
    const std::string first = run();
    c.change(dir);
    const std::string replaced = dir.read(".zerv/comments.json");
    // An older copy is replaced: there is one at most.
    dir.write(".zerv/comments.json.previous", "older");
    const std::string second = run();
    std::string expected = first;
    if (c.kept) expected.insert(expected.find("注释提取完成！"), kKept);
    EXPECT_EQ(second, expected) << c.name;
    // .previous holds the changed file when it is kept and is otherwise left as the planted
    // "older"; in both cases comments.json and its extracted copy end up equal.
    EXPECT_EQ(dir.read(".zerv/comments.json.previous"), c.kept ? replaced : "older") << c.name;
    EXPECT_EQ(dir.read(".zerv/comments.extracted.json"), dir.read(".zerv/comments.json")) << c.name;
  }
}

TEST(RemarkCommandLine, EndsWithStatusOneAfterAnError) {
  struct Case {
    const char* name;
    std::function<void(TempDir&)> arrange;
    int status;
  };
  TempDir outside;
  // Runs the built program. A written file and nothing found end with status 0, each error ends
  // with status 1, and the link case must write nothing into the outside directory.
  const Case cases[] = {
      {"written", [](TempDir&) {}, 0},
      {"nothing found", [](TempDir& d) { d.write("b.txt", "# none\n"); }, 0},
      {"a file named .zerv", [](TempDir& d) { d.write(".zerv", "x"); }, 1},
      {"a directory in the file's place",
       [](TempDir& d) { d.write(".zerv/comments.json/keep", "x"); }, 1},
      {"a link out of the project",
       [&](TempDir& d) { fs::create_symlink(outside.path(), d.path() / ".zerv"); }, 1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    // Every case but "nothing found" gets one shell source with a trailing comment.
    if (std::string_view(c.name) != "nothing found") dir.write("x.sh", "echo hi # greet\n");
    c.arrange(dir);
    const auto result = zerv::testing::run_zerv({{"comments", "extract"}, "", dir.path(), {}});
    EXPECT_EQ(result.exit_code, c.status) << c.name << ": " << result.out;
  }
  EXPECT_TRUE(fs::is_empty(outside.path()));
}

TEST(RemarkCommandLine, RunsAsASubcommand) {
  TempDir dir;
  dir.write("x.sh", "echo hi # greet\n");
  const auto result = zerv::testing::run_zerv({{"comments", "extract"}, "", dir.path(), {}});
  EXPECT_EQ(result.exit_code, 0);
  EXPECT_NE(result.out.find("提取的注释总数: 1\n"), std::string::npos) << result.out;
  EXPECT_EQ(
      dir.read(".zerv/comments.json"),
      "[\n  {\n    \"file\": \"x.sh\",\n    \"comments\": [\n      {\n        \"line\": \"1\",\n"
      "        \"content\": \"greet\"\n      }\n    ]\n  }\n]");
}

}  // namespace
}  // namespace zerv::remark_harvest
