// End to end: extract the comments of a small project, inject them back through the
// built program with the typed confirmation, and let git tell what changed.
#include <fmt/format.h>
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <cctype>
#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

#include "comments/remark_harvest.h"
#include "platform/files.h"
#include "platform/regex.h"
#include "platform/text.h"
#include "support/fixtures.h"

namespace zerv::testing {
namespace {

const std::vector<std::pair<std::string, std::string>> kTree = {
    {"tool.py",
     "#!/usr/bin/env python3\n"
     "# -*- coding: utf-8 -*-\n"
     "\"\"\"Command-line tool.\"\"\"\n"
     "\n"
     "import sys  # system access\n"
     "\n"
     "\n"
     "def greet(name):\n"
     "    \"\"\"\n"
     "    Greets someone.\n"
     "    \"\"\"\n"
     "    # greet the user\n"
     "    tag = \"#label\"\n"
     "    return f\"hello {name}\"   #   trailing blanks stay   \n"},
    {"src/core.c",
     "/* core routines */\n"
     "#include <stdio.h>\n"
     "\n"
     "int x; /* one-line block */\n"
     "int y; // a /* b */\n"
     "/*\n"
     " * spans lines\n"
     " */\n"
     "int main(void) { return 0; } // 中文注释\n"},
    {"web/app.js", "// CRLF file\r\nconst a = 1; // first\r\n\r\n/* block */ const b = 2;\r\n"},
    {"web/page.php", "<?php\n// first # second\n$x = 1; # hash style\n"},
    {"scripts/run.sh", "#!/bin/sh\n# run it\necho hi # inline\n"},
    {"lib/calc.ml", "let x = 1 (* one *)\n(* two *) let y = 2\n"},
    {"db/schema.sql", "-- tables\nCREATE TABLE t (id INT); -- key\n"},
    {"lib/util.rb", "=begin\ndocs\n=end\nputs 1 # out\n"},
    {"lib/mod.lua", "--[[ block ]] local a = 1\n-- line\n"},
    {"no_end.py", "x = 1  # last line without a line end"},
};

const std::string kProgram = "zerv";

// Each test gets a fresh git repository holding kTree as one commit, so git status and diff report
// only what the program wrote afterwards.
class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [path, content] : kTree) repo_.write(path, content);
    // Executable bits are set before the commit so a later test can check that injection keeps the
    // file mode.
    fs::permissions(repo_.path() / "tool.py", fs::perms::owner_exec, fs::perm_options::add);
    fs::permissions(repo_.path() / "scripts/run.sh", fs::perms::owner_exec, fs::perm_options::add);
    // Excluding .zerv/ keeps the program's comment store out of git status, which the tests expect
    // to be empty when nothing was injected.
    repo_.write(".git/info/exclude", ".zerv/\n");
    repo_.git({"add", "-A"});
    // Committing gives diff and status their baseline; every later comparison is against this
    // commit.
    repo_.git({"commit", "-q", "-m", "fixture"});
  }

  // Runs the built program inside the repository, feeding `input` on standard input.
  platform::ProcessResult zerv(const std::vector<std::string>& args, const std::string& input) {
    return run_zerv({args, input, repo_.path(), {}});
  }

  // Runs the injection with "CONFIRM" typed on standard input.
  std::string inject() {
    const auto result = zerv({"comments", "inject"}, "CONFIRM\n");
    // EXPECT rather than ASSERT, so the output is still returned for the caller's own checks.
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
  }

  GitRepo repo_;
};

// Extracting and then injecting with no edits must report zero injections and no error text, and
// leave every byte of the committed tree unchanged.
TEST_F(RoundTrip, UneditedCommentsChangeNoByte) {
  const auto extracted = zerv({"comments", "extract"}, "");
  ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
  ASSERT_TRUE(fs::exists(repo_.path() / ".zerv/comments.json")) << extracted.out;

  const std::string output = inject();
  EXPECT_NE(output.find("Comment injection completed!"), std::string::npos) << output;
  EXPECT_NE(output.find("Total comments injected: 0\n"), std::string::npos) << output;
  // The Chinese error-count text must not appear in the output.
  EXPECT_EQ(output.find("个错误"), std::string::npos) << output;
  EXPECT_EQ(repo_.git({"status", "--porcelain"}), "");
  EXPECT_EQ(repo_.git({"diff"}), "");
}

// Files that extraction lists but injection has no form for, and one that is not UTF-8:
// with nothing edited, they are left alone, with or without the extracted comments beside
// the comments file.
TEST_F(RoundTrip, UneditedFilesOfAnyTypeOrEncodingAreLeftAlone) {
  // Perl, CSS and HTML files, plus a C file whose \xe9 and \xff bytes are not valid UTF-8.
  repo_.write("lib/tool.pl", "#!/usr/bin/perl\n# helper\nprint 1; # out\n=pod\ndocs\n=cut\n");
  repo_.write("web/style.css", "/* colours */\nbody { color: red; } /* red */\n");
  repo_.write("web/page.html", "<p>x</p> <!-- note -->\n");
  repo_.write("legacy/old.c", "int x; // caf\xe9\nint y; /* \xff */\n");
  repo_.git({"add", "-A"});
  repo_.git({"commit", "-q", "-m", "more"});
  // The second pass deletes comments.extracted.json before injecting, so files must also be left
  // alone when only comments.json remains.
  for (const bool without_extracted : {false, true}) {
    ASSERT_EQ(zerv({"comments", "extract"}, "").exit_code, 0);
    const std::string store = repo_.read(".zerv/comments.json");
    // Every added file must appear in the store, so these files go through injection rather than
    // being skipped before it.
    for (const char* file : {"lib/tool.pl", "web/style.css", "web/page.html", "legacy/old.c"}) {
      EXPECT_NE(store.find(std::string("\"file\": \"") + file + "\""), std::string::npos) << file;
    }
    if (without_extracted) fs::remove(repo_.path() / ".zerv/comments.extracted.json");
    const std::string output = inject();
    EXPECT_NE(output.find("Total comments injected: 0\n"), std::string::npos) << output;
    EXPECT_EQ(output.find("个错误"), std::string::npos) << output;
    EXPECT_EQ(repo_.git({"status", "--porcelain"}), "");
  }
}

// Extracting again after editing the comments file keeps the edited file beside the new one.
TEST_F(RoundTrip, ASecondExtractionKeepsEditsNotYetInjected) {
  const auto first = zerv({"comments", "extract"}, "");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  std::string store = repo_.read(".zerv/comments.json");
  const std::string from = "\"content\": \"greet the user\"";
  // Edits the store in place, the way a user would, before the second extraction runs.
  store.replace(store.find(from), from.size(), "\"content\": \"say hello\"");
  repo_.write(".zerv/comments.json", store);

  const auto second = zerv({"comments", "extract"}, "");
  EXPECT_EQ(second.exit_code, 0) << second.err;
  // The expected path is canonical, so a temporary directory reached through a symlink still
  // matches the path the program prints.
  const std::string kept = "原注释文件含有尚未注入的修改，已保留为: " +
                           (fs::canonical(repo_.path()) / ".zerv/comments.json.previous").string() +
                           "\n";
  // The second run's output must equal the first's with only the notice inserted just before the
  // completion line.
  std::string expected = first.out;
  expected.insert(expected.find("注释提取完成！"), kept);
  EXPECT_EQ(second.out, expected);
  EXPECT_EQ(repo_.read(".zerv/comments.json.previous"), store);
  // The new store is a fresh extraction, so it equals comments.extracted.json and no longer holds
  // the edit.
  EXPECT_EQ(repo_.read(".zerv/comments.json"), repo_.read(".zerv/comments.extracted.json"));
  EXPECT_EQ(repo_.read(".zerv/comments.json").find("say hello"), std::string::npos);
}

TEST_F(RoundTrip, AnEditedCommentChangesExactlyItsLine) {
  ASSERT_EQ(zerv({"comments", "extract"}, "").exit_code, 0);
  const fs::path store = repo_.path() / ".zerv/comments.json";
  // ordered_json keeps the keys in the file's order, so the dump below changes only the two edited
  // values.
  nlohmann::ordered_json records = nlohmann::ordered_json::parse(repo_.read(".zerv/comments.json"));
  int edited = 0;
  for (auto& record : records) {
    for (auto& entry : record["comments"]) {
      if (record["file"] == "tool.py" && entry["content"] == "greet the user") {
        entry["content"] = "say hello";
        ++edited;
      }
      if (record["file"] == "web/app.js" && entry["content"] == "first") {
        entry["content"] = "the first constant";
        ++edited;
      }
    }
  }
  // Guards that the fixture still holds both comments; otherwise the diff checks below would prove
  // nothing.
  ASSERT_EQ(edited, 2);
  repo_.write(".zerv/comments.json", records.dump(2));

  const std::string output = inject();
  EXPECT_NE(output.find("Number of files modified: 2\nTotal comments injected: 2\n"),
            std::string::npos)
      << output;
  // One line removed and one added in each file, and nothing else touched.
  EXPECT_EQ(repo_.git({"diff", "--numstat"}), "1\t1\ttool.py\n1\t1\tweb/app.js\n");
  // The Python comment keeps its four-space indent.
  EXPECT_NE(repo_.read("tool.py").find("\n    # say hello\n    tag"), std::string::npos);
  // The CRLF line ends survive around the edited comment.
  EXPECT_EQ(
      repo_.read("web/app.js"),
      "// CRLF file\r\nconst a = 1; // the first constant\r\n\r\n/* block */ const b = 2;\r\n");
  EXPECT_EQ(repo_.git({"status", "--porcelain"}), " M tool.py\n M web/app.js\n");
  // An empty --summary means git saw no mode change; the next check confirms the owner execute bit
  // is still set.
  EXPECT_EQ(repo_.git({"diff", "--summary"}), "");  // no mode change
  EXPECT_NE(fs::status(repo_.path() / "tool.py").permissions() & fs::perms::owner_exec,
            fs::perms::none);
}

// The text of every file of the tree with each match of its language's comment patterns
// removed and all white space dropped: what a compiler sees, as far as the patterns tell.
std::map<std::string, std::string> code_without_comments(const GitRepo& repo) {
  std::map<std::string, std::string> out;
  for (const auto& [path, content] : kTree) {
    // Reads the file as it is now on disk, so the map can be compared before and after injection.
    const std::string text = platform::read_text_lossy(platform::read_file(repo.path() / path));
    const auto language = remark_harvest::RemarkHarvest::get_language(path);
    // Yields null when the path has no known language; then nothing is removed and only white
    // space is dropped.
    const auto* patterns = remark_harvest::RemarkHarvest::patterns_of(language.value_or(""));
    // One flag per byte, so matches of several patterns that overlap simply combine.
    std::vector<bool> removed(text.size(), false);
    const auto remove = [&](std::string_view pattern, unsigned flags) {
      platform::Regex::cached(pattern, flags)
          .for_each_match(text, [&](const platform::RegexMatch& match) {
            for (std::size_t i = match.start(); i < match.end(); ++i) removed[i] = true;
          });
    };
    if (patterns != nullptr) {
      for (std::string_view pattern : patterns->single_line) remove(pattern, platform::kRegexNone);
      for (std::string_view pattern : patterns->multiline) {
        remove(pattern, platform::kRegexDotAll | platform::kRegexMultiline);
      }
    }
    std::string code;
    for (std::size_t i = 0; i < text.size(); ++i) {
      if (!removed[i] && !std::isspace(static_cast<unsigned char>(text[i]))) code += text[i];
    }
    out[path] = code;
  }
  return out;
}

TEST_F(RoundTrip, EveryCommentEditedChangesOnlyComments) {
  ASSERT_EQ(zerv({"comments", "extract"}, "").exit_code, 0);
  const auto code_before = code_without_comments(repo_);
  nlohmann::ordered_json records = nlohmann::ordered_json::parse(repo_.read(".zerv/comments.json"));
  // The replacement texts carry other languages' comment markers and quotes, so injection must
  // write them as plain comment text.
  const std::vector<std::string> texts = {"edited {} // with slashes", "edited {} # with a hash",
                                          "edited {} -- with dashes",
                                          "edited {} with \"double\" and 'single' quotes"};
  std::vector<std::string> expected_once;
  std::vector<std::string> refused;
  int count = 0;
  for (auto& record : records) {
    // The comments of each line, to leave alone one that lies inside another: it goes when
    // the other is replaced.
    std::map<std::string, std::vector<std::string>> by_line;
    for (const auto& entry : record["comments"]) {
      // Keyed by the line field as a string, the same form the loop below reads.
      by_line[entry["line"]].push_back(entry["content"]);
    }
    for (auto& entry : record["comments"]) {
      const std::string line = entry["line"];
      const std::string content = entry["content"];
      // A line field such as "6-8" marks a multi-line comment.
      if (line.find('-') != std::string::npos) continue;  // ranges are never written back
      const auto& others = by_line[line];
      const bool inside_another = std::any_of(others.begin(), others.end(), [&](const auto& o) {
        return o != content && o.find(content) != std::string::npos;
      });
      if (inside_another) continue;
      const std::string where = std::string(record["file"]) + ":" + line;
      // Closed comments that must not hold "*/", a "#!" line, an encoding declaration, a
      // "comment" inside a string, and a Lua block comment with code after it are refused;
      // the other closed comment gets a text without markers.
      const bool closing = where == "src/core.c:1" || where == "src/core.c:4";
      const bool plain = where == "web/app.js:4";
      // fmt::runtime is needed because the format string is chosen at run time; count 0 gives
      // "edited 0 // with slashes".
      std::string text = fmt::format(fmt::runtime(texts[count % texts.size()]), count);
      if (closing) text = fmt::format("edited {} */ int evil;", count);
      if (plain) text = fmt::format(fmt::runtime(texts.back()), count);
      ++count;
      entry["content"] = text;
      const bool refuse = closing || where == "tool.py:1" || where == "tool.py:2" ||
                          where == "tool.py:13" || where == "scripts/run.sh:1" ||
                          where == "lib/mod.lua:1";
      (refuse ? refused : expected_once).push_back(text);
    }
  }
  // Ensures enough comments across the fixture's languages were actually edited.
  ASSERT_GT(count, 20);
  repo_.write(".zerv/comments.json", records.dump(2));

  // Runs the program directly because it must exit with 1 here, while inject() expects 0.
  const auto result = zerv({"comments", "inject"}, "CONFIRM\n");
  EXPECT_NE(result.out.find("Total comments injected: " + std::to_string(expected_once.size())),
            std::string::npos)
      << result.out;
  EXPECT_EQ(result.exit_code, 1) << result.out;  // the refused ones are errors
  // Whatever was injected or refused, the code outside comments stays the same.
  EXPECT_EQ(code_without_comments(repo_), code_before);
  EXPECT_TRUE(repo_.read("scripts/run.sh").starts_with("#!/bin/sh\n"));

  // A fresh extraction shows each accepted text exactly once and no refused text at all.
  ASSERT_EQ(zerv({"comments", "extract"}, "").exit_code, 0);
  std::map<std::string, int> found;
  for (const auto& record : nlohmann::ordered_json::parse(repo_.read(".zerv/comments.json"))) {
    for (const auto& entry : record["comments"]) ++found[entry["content"]];
  }
  for (const std::string& text : expected_once) EXPECT_EQ(found[text], 1) << text;
  for (const std::string& text : refused) EXPECT_EQ(found[text], 0) << text;
  EXPECT_NE(repo_.read("src/core.c").find("/* core routines */"), std::string::npos);
}

}  // namespace
}  // namespace zerv::testing
