// End to end: extract the comments of a small project, inject them back through the
// built program with the typed confirmation, and let git tell what changed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <nlohmann/json.hpp>
#include <string>
#include <utility>
#include <vector>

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

class RoundTrip : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& [path, content] : kTree) repo_.write(path, content);
    fs::permissions(repo_.path() / "tool.py", fs::perms::owner_exec, fs::perm_options::add);
    fs::permissions(repo_.path() / "scripts/run.sh", fs::perms::owner_exec, fs::perm_options::add);
    repo_.write(".git/info/exclude", ".zerv/\n");
    repo_.git({"add", "-A"});
    repo_.git({"commit", "-q", "-m", "fixture"});
  }

  platform::ProcessResult zerv(const std::vector<std::string>& args, const std::string& input) {
    return run_zerv({args, input, repo_.path(), {}});
  }

  // Runs the injection with "CONFIRM" typed on standard input.
  std::string inject() {
    const auto result = zerv({"comments", "inject"}, "CONFIRM\n");
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.out;
  }

  GitRepo repo_;
};

TEST_F(RoundTrip, UneditedCommentsChangeNoByte) {
  const auto extracted = zerv({"comments", "extract"}, "");
  ASSERT_EQ(extracted.exit_code, 0) << extracted.err;
  ASSERT_TRUE(fs::exists(repo_.path() / ".zerv/comments.json")) << extracted.out;

  const std::string output = inject();
  EXPECT_NE(output.find("Comment injection completed!"), std::string::npos) << output;
  EXPECT_NE(output.find("Total comments injected: 0\n"), std::string::npos) << output;
  EXPECT_EQ(output.find("个错误"), std::string::npos) << output;
  EXPECT_EQ(repo_.git({"status", "--porcelain"}), "");
  EXPECT_EQ(repo_.git({"diff"}), "");
}

TEST_F(RoundTrip, AnEditedCommentChangesExactlyItsLine) {
  ASSERT_EQ(zerv({"comments", "extract"}, "").exit_code, 0);
  const fs::path store = repo_.path() / ".zerv/comments.json";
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
  ASSERT_EQ(edited, 2);
  repo_.write(".zerv/comments.json", records.dump(2));

  const std::string output = inject();
  EXPECT_NE(output.find("Number of files modified: 2\nTotal comments injected: 2\n"),
            std::string::npos)
      << output;
  EXPECT_EQ(repo_.git({"diff", "--numstat"}), "1\t1\ttool.py\n1\t1\tweb/app.js\n");
  EXPECT_NE(repo_.read("tool.py").find("\n    # say hello\n    tag"), std::string::npos);
  EXPECT_EQ(
      repo_.read("web/app.js"),
      "// CRLF file\r\nconst a = 1; // the first constant\r\n\r\n/* block */ const b = 2;\r\n");
  EXPECT_EQ(repo_.git({"status", "--porcelain"}), " M tool.py\n M web/app.js\n");
  EXPECT_EQ(repo_.git({"diff", "--summary"}), "");  // no mode change
  EXPECT_NE(fs::status(repo_.path() / "tool.py").permissions() & fs::perms::owner_exec,
            fs::perms::none);
}

}  // namespace
}  // namespace zerv::testing
