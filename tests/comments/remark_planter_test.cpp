/*
 * Tests how RemarkPlanter picks a comment prefix from a file's extension, how it checks line
 * numbers, and how it writes comment records into source files. Most tests build JSON records with
 * `record`, inject them into files in a fresh TempDir, and compare the file bytes, the
 * InjectionStats counts and the error messages in order. Later tests pass the extracted comments
 * alongside the edits, so an entry whose text matches its extracted comment edits nothing. Those
 * tests also require every way of loading the comments file to give identical outcomes. The
 * remaining tests cover symlinks, paths outside the root, a low open-file limit, leftover
 * temporary files and file ownership.
 */
#include "comments/remark_planter.h"

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <set>
#include <span>
#include <string>
#include <vector>

#include "platform/files.h"
#include "support/fixtures.h"

namespace zerv::remark_planter {
namespace {

using remark_harvest::RemarkHarvest;
using testing::TempDir;

// The extension is matched without regard to case, so "A.PY" gets the same prefix as "a.py". An
// extension with no row yields an empty optional, which value_or turns into "", so an expected ""
// means "no prefix at all".
TEST(CommentPrefixes, FollowTheLanguageOfTheExtension) {
  // The table has exactly 37 rows, with python first and fsharp last; adding or reordering a row
  // means changing these three expectations.
  ASSERT_EQ(comment_prefixes.size(), 37u);
  EXPECT_EQ(comment_prefixes.front().language, "python");
  EXPECT_EQ(comment_prefixes.back().language, "fsharp");

  // get_language_comment_prefix is called on a const planter, so looking up a prefix must not
  // change the planter's state.
  const RemarkPlanter planter;
  const std::pair<const char*, const char*> cases[] = {
      {"a.py", "#"},
      {"A.PY", "#"},
      {"x.h", "//"},
      {"x.m", "%"},
      {"rules.pt", "%"},
      {"a.cl", ";"},
      {"a.lsp", ";"},
      {"a.ml", "(*"},
      {"q.sql", "--"},
      // No row: perl and the markup and style languages; no language at all.
      {"a.pl", ""},
      {"a.vue", ""},
      {"a.css", ""},
      {"a.R", ""},
      {"Makefile", ""},
      {"notes.txt", ""},
      {".bashrc", ""},
  };
  for (const auto& [file, prefix] : cases) {
    // Streaming the file name into the failure message shows which row failed, since every row
    // runs through the same expectation.
    EXPECT_EQ(planter.get_language_comment_prefix(file).value_or(""), prefix) << file;
  }
}

// A valid number may have surrounding whitespace, one leading plus, leading zeros, single
// underscores between digits, and decimal digits from other Unicode scripts; text() gives it back
// as plain ASCII digits. Zero, signs, ranges, decimal points, exponents, hex, inner spaces,
// doubled underscores and empty text are all rejected.
TEST(ValidateLineNumber, AcceptsPositiveWholeNumbersOnly) {
  const std::pair<const char*, const char*> cases[] = {
      {"12", "12"},    {" 12\t", "12"},
      {"+12", "12"},   {"0012", "12"},
      {"1_2", "12"},   {"\uff11\uff12", "12"},
      {"\u0663", "3"}, {"123456789012345678901234567890", "123456789012345678901234567890"},
      {"0", ""},       {"000", ""},
      {"3-5", ""},     {"-3", ""},
      {"3.0", ""},     {"3e2", ""},
      {"0x1f", ""},    {"1 2", ""},
      {"abc", ""},     {"", ""},
      {"1__2", ""},
  };
  for (const auto& [text, expected] : cases) {
    // Rejection is an empty optional; mapping it to "" lets valid and invalid rows share one
    // comparison.
    const auto number = RemarkPlanter::validate_line_number(text);
    EXPECT_EQ(number ? number->text() : "", expected) << text;
  }
  // index() gives the numeric value, so "007" becomes 7.
  EXPECT_EQ(RemarkPlanter::validate_line_number("007")->index(), 7u);
  // A number too large for an index is still accepted, and its text keeps every digit, but index()
  // is empty; error messages can therefore quote huge line numbers in full.
  EXPECT_EQ(RemarkPlanter::validate_line_number("123456789012345678901234567890")->index(),
            std::nullopt);
}

// One record of the comments file for `file` with (line, content) entries.
Json record(const std::string& file, const std::vector<std::pair<Json, Json>>& entries) {
  // Both line and content are Json rather than strings, so tests can pass numbers, null or false
  // to exercise the skipping and shape checks.
  Json comments = Json::array();
  for (const auto& [line, content] : entries)
    comments.push_back({{"line", line}, {"content", content}});
  // The record has exactly the two members the comments file uses: "file" and a "comments" array
  // of {"line", "content"} objects.
  return {{"file", file}, {"comments", comments}};
}

// One row of an injection table: the file's bytes before and after, the expected
// comments_injected, the exact errors in order, and how many entries were counted as
// skipped_multiline.
struct InjectionCase {
  const char* name;
  std::string file;
  std::string before;
  std::vector<std::pair<Json, Json>> entries;
  std::string after;
  std::size_t injected;
  std::vector<std::string> errors;
  // Defaults to zero so that only rows with ranges or invalid line numbers need to give it.
  std::size_t skipped = 0;
};

// Injects each case's record into its file alone and compares bytes and statistics.
void check_injections(std::span<const InjectionCase> cases) {
  for (const InjectionCase& c : cases) {
    // Each case gets its own directory, so an edit or failure in one case cannot affect the next.
    TempDir dir;
    dir.write(c.file, c.before);
    const RemarkPlanter planter;
    // Each record goes through inject_comments on its own, with the directory as the root that the
    // record's file name is resolved against.
    const InjectionStats stats = planter.inject_comments({record(c.file, c.entries)}, dir.path());
    EXPECT_EQ(dir.read(c.file), c.after) << c.name;
    EXPECT_EQ(stats.comments_injected, c.injected) << c.name;
    // files_modified must be 1 exactly when at least one comment went in, so any row expecting
    // zero injections also checks that the file stays untouched.
    EXPECT_EQ(stats.files_modified, c.injected > 0 ? 1u : 0u) << c.name;
    EXPECT_EQ(stats.skipped_multiline, c.skipped) << c.name;
    EXPECT_EQ(stats.errors, c.errors) << c.name;
  }
}

// Covers formatting. A new comment is appended after one space; an existing marker and the blanks
// before it are kept; a whitespace-only line loses its indent. One leading marker in the content
// is dropped, so "## note" becomes "# # note". CRLF, a lone CR, a missing final line end and a
// leading byte-order mark all survive. Entries may come in any order and in any valid number form.
TEST(InjectComments, RewritesFilesAsTabled) {
  // Used as both the before and after text in rows that must leave the file exactly as it was.
  const std::string kTwoLines = "a = 1\nb = 2\n";
  // Rows covering refusals and skips. A line past the end, an empty file or a file that is not
  // UTF-8 gives a "Failed to inject" error per entry. Ranges and invalid numbers count as skipped.
  // Empty, null, zero or false lines and contents are silently ignored. Content holding a line
  // break, U+2028 or form feed is refused while the other entries still go in. So are a "#!" first
  // line, "*)" inside an OCaml comment, a C comment ending in a backslash, and a line continued
  // with a backslash.
  const InjectionCase cases[] = {
      {"append to a code line", "a.py", "x = 1\n", {{"1", "set x"}}, "x = 1 # set x\n", 1, {}},
      {"replace an inline comment, blanks kept",
       "a.py",
       "x = 1  # old\n",
       {{"1", "set x"}},
       "x = 1  # set x\n",
       1,
       {}},
      {"indented comment line",
       "a.py",
       "def f():\n    # old\n    pass\n",
       {{"2", "new"}},
       "def f():\n    # new\n    pass\n",
       1,
       {}},
      {"blank line loses its indent",
       "a.py",
       "a\n    \nb\n",
       {{"2", "note"}},
       "a\n# note\nb\n",
       1,
       {}},
      {"one typed marker is dropped",
       "a.py",
       "x\ny\n",
       {{"1", "# note"}, {"2", "## note"}},
       "x # note\ny # # note\n",
       2,
       {}},
      {"two entries for a line without a comment",
       "a.py",
       "x = 1\n",
       {{"1", "a"}, {"1", "b"}},
       "x = 1\n",
       0,
       {"Refused comment at line 1 in a.py: 2 entries for a line with 0 comments"}},
      {"CRLF lines keep CRLF",
       "a.js",
       "a\r\nb\r\nc\r\n",
       {{"2", "n"}},
       "a\r\nb // n\r\nc\r\n",
       1,
       {}},
      {"a lone CR ends a line", "a.py", "a\rb\rc", {{"3", "n"}}, "a\rb\rc # n", 1, {}},
      {"no final line end stays so", "a.py", "a\nb", {{"2", "n"}}, "a\nb # n", 1, {}},
      {"byte-order mark kept", "a.py", "\ufeffx = 1\n", {{"1", "n"}}, "\ufeffx = 1 # n\n", 1, {}},
      {"line numbers in any form",
       "a.py",
       "a\nb\nc\n",
       {{"+3", "x"}, {" 002 ", "y"}},
       "a\nb # y\nc # x\n",
       2,
       {}},
      {"line past the end",
       "a.py",
       kTwoLines,
       {{"3", "n"}, {"+3", "n"}, {"003", "n"}},
       kTwoLines,
       0,
       {"Failed to inject comment at line 3 in a.py", "Failed to inject comment at line 3 in a.py",
        "Failed to inject comment at line 3 in a.py"}},
      {"huge line number printed whole",
       "a.py",
       kTwoLines,
       {{"99999999999999999999999", "n"}},
       kTwoLines,
       0,
       {"Failed to inject comment at line 99999999999999999999999 in a.py"}},
      {"empty file",
       "a.py",
       "",
       {{"1", "n"}},
       "",
       0,
       {"Failed to inject comment at line 1 in a.py"}},
      {"ranges and bad numbers are skipped",
       "a.py",
       kTwoLines,
       {{"3-5", "n"}, {"0", "n"}, {"x", "n"}},
       kTwoLines,
       0,
       {},
       3},
      {"empty line or content is ignored",
       "a.py",
       kTwoLines,
       {{"", "n"}, {"1", ""}, {nullptr, "n"}, {"1", nullptr}, {0, "n"}, {"1", false}},
       kTwoLines,
       0,
       {}},
      {"not UTF-8",
       "a.py",
       "x = '\xff'\n",
       {{"1", "n"}},
       "x = '\xff'\n",
       0,
       {"Failed to inject comment at line 1 in a.py"}},
      {"a line break in the comment is refused",
       "a.py",
       kTwoLines,
       {{"1", "ok\nimport os"}, {"2", "fine"}},
       "a = 1\nb = 2 # fine\n",
       1,
       {"Refused comment at line 1 in a.py: it contains a line break"}},
      {"Unicode line separators too",
       "a.py",
       kTwoLines,
       {{"1", "a\u2028b"},
        {"2",
         "a\x0c"
         "b"}},
       kTwoLines,
       0,
       {"Refused comment at line 1 in a.py: it contains a line break",
        "Refused comment at line 2 in a.py: it contains a line break"}},
      {"a #! first line is never changed",
       "run.sh",
       "#!/bin/sh\necho hi\n",
       {{"1", "new"}, {"2", "greet"}},
       "#!/bin/sh\necho hi # greet\n",
       1,
       {"Refused comment at line 1 in run.sh: the first line is a \"#!\" line"}},
      {"ocaml comments are closed",
       "a.ml",
       "let x = 1\nlet y = (* old *) 2\n",
       {{"1", "one"}, {"2", "(* two *)"}},
       "let x = 1 (* one *)\nlet y = (* two *) 2\n",
       2,
       {}},
      {"ocaml comment may not close early",
       "a.ml",
       "let x = 1\n",
       {{"1", "a *) let y = 2 (*"}},
       "let x = 1\n",
       0,
       {"Refused comment at line 1 in a.ml: it contains \"*)\""}},
      {"php: a # comment is replaced in its own form",
       "a.php",
       "<?php f(); # old\n",
       {{"1", "new"}},
       "<?php f(); # new\n",
       1,
       {}},
      {"C comment ending in a backslash",
       "a.c",
       "int x;\n",
       {{"1", "dir C:\\"}},
       "int x;\n",
       0,
       {"Refused comment at line 1 in a.c: it ends with a backslash, which would continue it "
        "onto the next line"}},
      // A comment the extraction finds on that line, unedited, leaves the line alone.
      {"unedited line comments",
       "a.py",
       "x = 1  #   note  \n#!not a shebang\n",
       {{"1", "note"}, {"2", "!not a shebang"}},
       "x = 1  #   note  \n#!not a shebang\n",
       0,
       {}},
      {"unedited one-line block comment",
       "a.c",
       "x; /* note */\nint y; // a /* b */\n",
       {{"1", "note"}, {"2", "a /* b */"}, {"2", "b"}},
       "x; /* note */\nint y; // a /* b */\n",
       0,
       {}},
      {"unedited docstring and string with a marker",
       "a.py",
       "def f():\n    \"\"\"Doc.\"\"\"\n    return \"#tag\"\n",
       {{"2", "Doc."}, {"3", "tag\""}},
       "def f():\n    \"\"\"Doc.\"\"\"\n    return \"#tag\"\n",
       0,
       {}},
      {"unedited shebang", "run.sh", "#!/bin/sh\n", {{"1", "!/bin/sh"}}, "#!/bin/sh\n", 0, {}},
      {"unedited ocaml comment",
       "a.ml",
       "let x = 1 (* one *)\n",
       {{"1", "one"}},
       "let x = 1 (* one *)\n",
       0,
       {}},
      {"an unedited entry keeps the edit of the same line",
       "a.c",
       "int x; // a /* b */\n",
       {{"1", "new /* b */"}, {"1", "b"}},
       "int x; // new /* b */\n",
       1,
       {}},
      {"edited one-line block comment stays a block comment",
       "a.c",
       "x; /* note */\n",
       {{"1", "new"}},
       "x; /* new */\n",
       1,
       {}},
      {"continued line is not extended",
       "a.py",
       "x = 1 + \\\n  2\n",
       {{"1", "n"}},
       "x = 1 + \\\n  2\n",
       0,
       {"Refused comment at line 1 in a.py: the line continues onto the next one"}},
  };
  // The "unedited" rows pass the text the extraction would find on a line, with padding trimmed,
  // including docstrings and markers inside strings. Such an entry leaves the line byte for byte
  // as it was and counts no injection, while an edited entry of the same line still goes in.
  check_injections(cases);
}

}  // namespace
}  // namespace zerv::remark_planter

namespace zerv::remark_planter {
namespace {
// Each edit lands on the comment its entry names, in that comment's form, and leaves every
// byte of code as it was; what would change code is refused and reported.
TEST(InjectComments, EditsOnlyTheNamedCommentInEachLanguage) {
  // The "//" inside this block comment is a second comment the extraction finds on the first line,
  // so two entries name that line; the two cases using it differ only in which entry is edited.
  const std::string kBlockWithUrl =
      "/* see https://example.com for details */\nint important(void) { return 1; }\n";
  // The length is given explicitly so the NUL byte and the "b" after it stay in the string; a
  // plain literal would end at the NUL.
  const std::string kNul("a\0b", 3);
  const InjectionCase cases[] = {
      {"C: the first comment of a line, with one inside it",
       "a.c",
       "int x; // a /* b */\n",
       {{"1", "EDITED"}, {"1", "b"}},
       "int x; // EDITED\n",
       1,
       {}},
      {"C: the comment inside another",
       "a.c",
       "int x; // a /* b */\n",
       {{"1", "a /* b */"}, {"1", "c"}},
       "int x; // a /* c */\n",
       1,
       {}},
      {"C: two edited comments that overlap: the first is the comment",
       "a.c",
       "int x; // a /* b */\n",
       {{"1", "x"}, {"1", "y"}},
       "int x; // x\n",
       1,
       {"Refused comment at line 1 in a.c: it lies inside another comment of that line, which is "
        "edited too"}},
      // The "//" of a URL in a one-line Javadoc makes a second entry, which runs past the
      // Javadoc's end: editing both writes the Javadoc.
      {"Java: a URL in a one-line Javadoc, both entries edited",
       "A.java",
       "/** See http://example.com */\nclass A {}\n",
       {{"1", "example.com */ (reworded)"}, {"1", "* See http://example.com (reworded)"}},
       "/** See http://example.com (reworded) */\nclass A {}\n",
       1,
       {"Refused comment at line 1 in A.java: the comment on that line overlaps another comment's "
        "delimiter"}},
      {"C: more entries than comments",
       "a.c",
       "int x; // a\nint y;\n",
       {{"1", "a"}, {"1", "b"}, {"2", "c"}},
       "int x; // a\nint y; // c\n",
       1,
       {"Refused comment at line 1 in a.c: 2 entries for a line with 1 comment"}},
      {"C: a one-line block comment holding \"//\"",
       "a.c",
       kBlockWithUrl,
       {{"1", "example.com for details */"}, {"1", "see the docs"}},
       "/* see the docs */\nint important(void) { return 1; }\n",
       1,
       {}},
      {"C: the \"//\" inside a block comment would leave it open",
       "a.c",
       kBlockWithUrl,
       {{"1", "the docs"}, {"1", "see https://example.com for details"}},
       kBlockWithUrl,
       0,
       {"Refused comment at line 1 in a.c: the comment on that line overlaps another comment's "
        "delimiter"}},
      {"C: a block comment amid code keeps the code after it",
       "a.c",
       "int x = /* note */ 5;\n",
       {{"1", "value"}},
       "int x = /* value */ 5;\n",
       1,
       {}},
      {"C: a trigraph line splice",
       "a.c",
       "int x;\nint y;\n",
       {{"1", "why?\?/"}},
       "int x;\nint y;\n",
       0,
       {"Refused comment at line 1 in a.c: it contains \"?\?/\", which the compiler may read as a "
        "backslash"}},
      {"C: closing the block comment around the line",
       "a.c",
       "/*\n * text\n */\nint y;\n",
       {{"2", "x */ int injected(void){return 42;} /*"}},
       "/*\n * text\n */\nint y;\n",
       0,
       {"Refused comment at line 2 in a.c: it contains \"*/\""}},
      {"C: a line inside a block comment gets the comment appended",
       "a.c",
       "/*\n * text\n */\n",
       {{"2", "more"}},
       "/*\n * text // more\n */\n",
       1,
       {}},
      {"C: a NUL byte",
       "a.c",
       "int x;\n",
       {{"1", kNul}},
       "int x;\n",
       0,
       {"Refused comment at line 1 in a.c: it contains a control character"}},
      {"C++: two block comments of one line",
       "a.cpp",
       "int a = 1; /* one */ int b = 2; /*two*/\n",
       {{"1", "uno"}, {"1", "dos"}},
       "int a = 1; /* uno */ int b = 2; /*dos*/\n",
       2,
       {}},
      {"C++: a trigraph",
       "a.cpp",
       "f(); // old\n",
       {{"1", "see ?\?/"}},
       "f(); // old\n",
       0,
       {"Refused comment at line 1 in a.cpp: it contains \"?\?/\", which the compiler may read as "
        "a backslash"}},
      {"Java: a unicode escape",
       "A.java",
       "int x = 1; // set x\n",
       {{"1", "set x \\u000a System.out.println(\"INJECTED\");"}},
       "int x = 1; // set x\n",
       0,
       {"Refused comment at line 1 in A.java: it contains \"\\u\", which the compiler reads as a "
        "character escape"}},
      {"Java: a doc comment keeps its form",
       "A.java",
       "/** Docs. */\nclass A {}\n",
       {{"1", "* New docs."}},
       "/** New docs. */\nclass A {}\n",
       1,
       {}},
      {"Python: a line comment holding a docstring",
       "a.py",
       "x = 1  # see \"\"\"doc\"\"\"\n",
       {{"1", "EDITED"}, {"1", "doc"}},
       "x = 1  # EDITED\n",
       1,
       {}},
      {"Python: a docstring keeps its quotes",
       "a.py",
       "def f():\n    \"\"\"Doc.\"\"\"\n",
       {{"2", "New."}},
       "def f():\n    \"\"\"New.\"\"\"\n",
       1,
       {}},
      {"Python: quotes that would pair with a later docstring",
       "a.py",
       "x = 1  # note\ndef f():\n    \"\"\"Doc.\"\"\"\n",
       {{"1", "see \"\"\" here"}},
       "x = 1  # note\ndef f():\n    \"\"\"Doc.\"\"\"\n",
       0,
       {"Refused comment at line 1 in a.py: the rewrite would change the code around it"}},
      {"Python: a NUL byte",
       "a.py",
       "x = 1\n",
       {{"1", kNul}},
       "x = 1\n",
       0,
       {"Refused comment at line 1 in a.py: it contains a control character"}},
      {"PHP: a // comment holding a # comment",
       "a.php",
       "<?php\n$a = 1; // first # second\n",
       {{"2", "EDITED"}, {"2", "second"}},
       "<?php\n$a = 1; // EDITED\n",
       1,
       {}},
      {"Lua: the line comment that opens a block",
       "a.lua",
       "local y = 2 --[[ block note ]]\n",
       {{"1", "new note"}, {"1", "block note"}},
       "local y = 2 --new note\n",
       1,
       {}},
      {"Lua: the block comment",
       "a.lua",
       "local y = 2 --[[ block note ]]\n",
       {{"1", "[[ block note ]]"}, {"1", "new"}},
       "local y = 2 --[[ new ]]\n",
       1,
       {}},
      {"Lua: a line comment made of a block comment and code",
       "a.lua",
       "--[[ block ]] local a = 1\n",
       {{"1", "new"}, {"1", "block"}},
       "--[[ block ]] local a = 1\n",
       0,
       {"Refused comment at line 1 in a.lua: the comment on that line is a block comment with "
        "code after it"}},
      {"OCaml: the second comment of a line",
       "a.ml",
       "let x = 1 (* first *) + 2 (* second *)\n",
       {{"1", "first"}, {"1", "SECOND EDITED"}},
       "let x = 1 (* first *) + 2 (* SECOND EDITED *)\n",
       1,
       {}},
      {"OCaml: a nested comment",
       "a.ml",
       "let x = (* a (* b *) c *) 1\n",
       {{"1", "new"}},
       "let x = (* a (* b *) c *) 1\n",
       0,
       {"Refused comment at line 1 in a.ml: the comment on that line holds another \"(*\""}},
      {"HTML: no comments are written",
       "a.html",
       "<p>x</p> <!-- note -->\n",
       {{"1", "new"}},
       "<p>x</p> <!-- note -->\n",
       0,
       {"Unsupported file type: a.html"}},
      {"Rust: an inner attribute is no interpreter line",
       "lib.rs",
       "#![allow(unused)]\nfn main() {}\n",
       {{"1", "allow all"}},
       "#![allow(unused)] // allow all\nfn main() {}\n",
       1,
       {}},
      {"Rust: a nested block comment",
       "lib.rs",
       "/* a /* b */ c */ fn f() {}\n",
       {{"1", "new"}},
       "/* a /* b */ c */ fn f() {}\n",
       0,
       {"Refused comment at line 1 in lib.rs: the comment on that line holds another \"/*\""}},
      {"shell: \"#! \" is an interpreter line",
       "run.sh",
       "#! /bin/sh\n",
       {{"1", "new"}},
       "#! /bin/sh\n",
       0,
       {"Refused comment at line 1 in run.sh: the first line is a \"#!\" line"}},
  };
  // The last rows show that a "#!" only counts as an interpreter line when followed by "/" or a
  // space, not as Rust's "#![", and that HTML is rejected as an unsupported type.
  check_injections(cases);
}

// The record the extraction makes of `text` as the file `file`.
Json extracted_record(const std::string& file, const std::string& text) {
  // A file name the extraction does not recognise gets the empty language.
  const auto language = RemarkHarvest::get_language(file).value_or("");
  std::vector<std::pair<Json, Json>> entries;
  for (const auto& span : RemarkHarvest::extract_comments_from_content(text, language)) {
    // A span on a single line keeps its line number as plain text, so entries written by hand in a
    // case can match it exactly.
    const std::string line =
        span.start_line == span.end_line
            ? std::to_string(span.start_line)
            : std::to_string(span.start_line) + "-" + std::to_string(span.end_line);
    entries.emplace_back(line, span.comment_text);
  }
  return record(file, entries);
}

// An injection beside the extracted comments of `extracted_from`: what the file was when
// the comments file was made; `before` is the file now.
struct ExtractedCase {
  // Labels the failure; the second run of a case adds " (no extracted)" to it.
  const char* name;
  std::string file;
  // The file's text at extraction time; it differs from `before` only in cases where the file has
  // changed since.
  std::string extracted_from;
  std::string before;
  // The entries of the comments file, compared by text against what the extraction found on each
  // line.
  std::vector<std::pair<Json, Json>> entries;
  std::string after;
  // The exact errors, in order; the file's bytes must also equal `after`.
  std::vector<std::string> errors;
  // Whether the file's own comments, standing in for extracted ones that are missing, give
  // the same result: they do when the file did not change since.
  bool same_without_extracted = true;
};

// Runs each case twice, with the extracted records and with none, unless the case says the results
// differ. Each run gets a fresh directory. files_modified must be 1 exactly when the expected text
// differs from the starting text.
void check_beside_extracted(std::span<const ExtractedCase> cases) {
  for (const ExtractedCase& c : cases) {
    // Running the same case with and without extracted records shows that the extraction changes
    // the result only for files edited since.
    for (const bool with_extracted : {true, false}) {
      if (!with_extracted && !c.same_without_extracted) continue;
      const std::string name = std::string(c.name) + (with_extracted ? "" : " (no extracted)");
      TempDir dir;
      dir.write(c.file, c.before);
      // CommentRecord::from_json turns each record into the typed form that inject_comment_records
      // reads.
      const std::vector<CommentRecord> records{CommentRecord::from_json(record(c.file, c.entries))};
      const std::vector<CommentRecord> extracted{
          CommentRecord::from_json(extracted_record(c.file, c.extracted_from))};
      // Passing nullptr for the extracted records is how a caller signals that no extraction is
      // available.
      const InjectionStats stats = RemarkPlanter().inject_comment_records(
          records, dir.path(), with_extracted ? &extracted : nullptr);
      EXPECT_EQ(dir.read(c.file), c.after) << name;
      EXPECT_EQ(stats.errors, c.errors) << name;
      EXPECT_EQ(stats.files_modified, c.after != c.before ? 1u : 0u) << name;
    }
  }
}

// The suffix of every refusal caused by the file differing from what was extracted; it lets the
// rows below be read as "refused, and why".
const std::string kChanged = ": the file changed since the extraction";

// Each entry reaches the comment it names by its line and its extracted text: a cleared or
// deleted entry changes nothing and shifts nothing; an entry whose line no longer holds its
// comment is refused, the line left as it is.
TEST(InjectBesideExtracted, EntriesNameTheirCommentsByText) {
  // Two block comments on one line, so an entry has to be matched to its comment by text, not just
  // by line.
  const std::string kTwo = "int x; /* alpha */ /* beta */\n";
  // The message for a line whose entry count no longer matches its comments while an edited entry
  // remains, so the planter cannot tell which comment is meant.
  const std::string kUnknown =
      ": cannot tell which comment of that line the entry names (entries of that line were "
      "deleted or added)";
  // An empty entry holds its comment's place and changes nothing. A deleted entry is harmless
  // while the remaining ones match extracted texts in order, and equal comments are told apart by
  // position. The last four rows change the file after extraction: a line holding a different
  // comment, or one where none was extracted, is refused. An entry equal to the file's current
  // text is left alone with no error, even when it came from an earlier run.
  const ExtractedCase cases[] = {
      {"cleared first, second edited",
       "a.c",
       kTwo,
       kTwo,
       {{"1", ""}, {"1", "BETA edited"}},
       "int x; /* alpha */ /* BETA edited */\n",
       {}},
      {"first deleted, second unedited", "a.c", kTwo, kTwo, {{"1", "beta"}}, kTwo, {}},
      {"first deleted, second edited: either could be meant",
       "a.c",
       kTwo,
       kTwo,
       {{"1", "BETA edited"}},
       kTwo,
       {"Refused comment at line 1 in a.c" + kUnknown}},
      {"both edited", "a.c", kTwo, kTwo, {{"1", "A"}, {"1", "B"}}, "int x; /* A */ /* B */\n", {}},
      {"first unedited, second cleared", "a.c", kTwo, kTwo, {{"1", "alpha"}, {"1", ""}}, kTwo, {}},
      {"a deleted entry of another line",
       "a.c",
       "int x; /* alpha */\nint y; /* beta */\n",
       "int x; /* alpha */\nint y; /* beta */\n",
       {{"2", "BETA"}},
       "int x; /* alpha */\nint y; /* BETA */\n",
       {}},
      {"the second of two equal comments",
       "a.c",
       "int x; /* same */ /* same */\n",
       "int x; /* same */ /* same */\n",
       {{"1", "same"}, {"1", "other"}},
       "int x; /* same */ /* other */\n",
       {}},
      {"a line comment after a block comment",
       "a.py",
       "x = 1  # one\n",
       "x = 1  # one\n",
       {{"1", ""}},
       "x = 1  # one\n",
       {}},
      // The file changed since the extraction.
      {"the line holds another comment now",
       "a.py",
       "a = 1  # first\nb = 2  # second\n",
       "import os\na = 1  # first, by hand\nb = 2  # second\n",
       {{"1", "first"}, {"2", "second, edited"}},
       "import os\na = 1  # first, by hand\nb = 2  # second\n",
       {"Refused comment at line 2 in a.py: the line no longer holds the comment extracted "
        "from it" +
        kChanged},
       false},
      {"an unedited entry whose line moved",
       "a.py",
       "a = 1  # first\n",
       "import os\na = 1  # first\n",
       {{"1", "first"}},
       "import os\na = 1  # first\n",
       {},
       false},
      {"a comment where the extraction found none",
       "a.py",
       "x = 1\n",
       "x = 1  # new\n",
       {{"1", "note"}},
       "x = 1  # new\n",
       {"Refused comment at line 1 in a.py: the line holds a comment now where the extraction "
        "found none" +
        kChanged},
       false},
      {"an edit written by an earlier run",
       "a.py",
       "x = 1  # old\n",
       "x = 1  # new\n",
       {{"1", "new"}},
       "x = 1  # new\n",
       {},
       false},
  };
  // The changed-file rows set same_without_extracted to false because, without the extraction, the
  // file's current comments would be the reference and the refusals would not occur.
  check_beside_extracted(cases);
}

// A record without an edited entry is left alone whatever its file's type or encoding; an
// edited entry for a type that has no injection form is still an error naming the file.
TEST(InjectBesideExtracted, RecordsWithoutEditsAreLeftAlone) {
  // The byte after "caf" makes this line invalid UTF-8, so an edit to it fails, while an unedited
  // entry leaves it alone with no error.
  const std::string kLatin1 = "int x; // caf\xe9\n";
  // One file of a type or encoding that cannot be edited, with the comment the extraction gives
  // for it and the error an edit of it must produce.
  struct File {
    std::string name;
    std::string text;
    std::string comment;  // as the extraction gives it
    // Unsupported types name only the file; the invalid-encoding file gets the line-level "Failed
    // to inject" message instead.
    std::string edited_error;
  };
  const File files[] = {
      {"style.css", "/* note */ a {}\n", "note", "Unsupported file type: style.css"},
      {"page.html", "<p>x</p> <!-- note -->\n", "note", "Unsupported file type: page.html"},
      {"comp.vue", "// note\n", "note", "Unsupported file type: comp.vue"},
      {"tool.pl", "# note\n", "note", "Unsupported file type: tool.pl"},
      {"legacy.c", kLatin1, "caf", "Failed to inject comment at line 1 in legacy.c"},
  };
  for (const File& f : files) {
    // The unedited case expects no error at all, even though the same file would be rejected as
    // soon as an entry edits it.
    const ExtractedCase cases[] = {
        {"unedited", f.name, f.text, f.text, {{"1", f.comment}}, f.text, {}},
        {"edited", f.name, f.text, f.text, {{"1", "new"}}, f.text, {f.edited_error}},
    };
    // Both cases have the same names for every file, so the trace adds the file name to any
    // failure.
    SCOPED_TRACE(f.name);
    check_beside_extracted(cases);
  }
}

// A link is written only when its target's own name gives the language of the link's name.
TEST(InjectBesideExtracted, ALinkIsWrittenOnlyToAFileOfItsLanguage) {
  // a.py links to a C file and b.py to a Python file; c.py links to the C file but its record has
  // no entries.
  TempDir dir;
  dir.write("real.c", "int x = 1;\n");
  dir.write("real.py", "x = 1\n");
  fs::create_symlink("real.c", dir.path() / "a.py");
  fs::create_symlink("real.py", dir.path() / "b.py");
  fs::create_symlink("real.c", dir.path() / "c.py");
  // Only a.py and b.py carry an edit; c.py's empty record checks that a mismatched link needs no
  // error when nothing would be written through it.
  const std::vector<CommentRecord> records{
      CommentRecord::from_json(record("a.py", {{"1", "note"}})),
      CommentRecord::from_json(record("b.py", {{"1", "note"}})),
      CommentRecord::from_json(record("c.py", {})),
  };
  const std::vector<CommentRecord> extracted{
      CommentRecord::from_json(extracted_record("a.py", "int x = 1;\n")),
      CommentRecord::from_json(extracted_record("b.py", "x = 1\n")),
      CommentRecord::from_json(extracted_record("c.py", "int x = 1;\n")),
  };
  const InjectionStats stats =
      RemarkPlanter().inject_comment_records(records, dir.path(), &extracted);
  // The only error is for a.py, whose name says Python while its target is C; c.py edits nothing,
  // so it is not reported.
  EXPECT_EQ(stats.errors, (std::vector<std::string>{
                              "Refused comment at line 1 in a.py: it is a link to real.c, a file "
                              "of another language"}));
  EXPECT_EQ(dir.read("real.c"), "int x = 1;\n");
  // b.py's edit goes through the link into real.py; the link itself must still be a link
  // afterwards.
  EXPECT_EQ(dir.read("real.py"), "x = 1 # note\n");
  EXPECT_TRUE(fs::is_symlink(dir.path() / "b.py"));
  // Only real.py counts as modified; real.c is untouched.
  EXPECT_EQ(stats.files_modified, 1u);
}

// Many records go in on several threads; records of one file go in one after another, in
// their order, and the errors come in the records' order.
TEST(InjectComments, ManyRecordsKeepTheirOrder) {
  // Checks that injection running on several threads still gives ordered results.
  TempDir dir;
  std::vector<Json> records;
  std::vector<std::string> expected_errors;
  for (int i = 0; i < 60; ++i) {
    const std::string name = "f" + std::to_string(i) + ".py";
    dir.write(name, "x = 1\n");
    records.push_back(record(name, {{"1", "first " + std::to_string(i)}}));
    if (i % 7 == 0) {
      records.push_back(record("gone" + std::to_string(i) + ".py", {{"1", "x"}}));
      expected_errors.push_back("File not found: gone" + std::to_string(i) + ".py");
    }
  }
  fs::create_symlink("f3.py", dir.path() / "alias.py");
  records.push_back(record("f3.py", {{"1", "again"}}));
  records.push_back(record("alias.py", {{"1", "through the link"}}));
  const InjectionStats stats = RemarkPlanter().inject_comments(records, dir.path());
  EXPECT_EQ(stats.errors, expected_errors);
  // 62 = one edit for each of the 60 files plus the two later edits of f3.py; the records for
  // missing files add nothing.
  EXPECT_EQ(stats.comments_injected, 62u);
  EXPECT_EQ(dir.read("f3.py"), "x = 1 # through the link\n");
  EXPECT_EQ(dir.read("f59.py"), "x = 1 # first 59\n");
  // No file whose name contains ".zerv-" may remain after a run, so every temporary file used to
  // rewrite a source must be gone.
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    EXPECT_EQ(entry.path().filename().string().find(".zerv-"), std::string::npos);
  }
}

// A process allowed few open files still writes every file: the threads that put new files
// in place, each holding two descriptors meanwhile, are as many as the limit leaves room for.
TEST(InjectComments, FewOpenFilesAllowedStillWritesEveryFile) {
  // Two hundred files, twice the descriptor limit the child sets.
  TempDir dir;
  std::vector<Json> records;
  for (int i = 0; i < 200; ++i) {
    const std::string name = "f" + std::to_string(i) + ".py";
    dir.write(name, "x = 1\n");
    records.push_back(record(name, {{"1", "note " + std::to_string(i)}}));
  }
  // The limit is set in a forked child so it does not carry over to the test process or to later
  // tests.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // 100 open descriptors is fewer than the number of files, so the injection must not hold every
    // file open at once.
    const rlimit few{100, 100};
    // A failure to lower the limit exits with a non-zero status, which the parent reports as a
    // failure.
    if (::setrlimit(RLIMIT_NOFILE, &few) != 0) ::_exit(3);
    // _exit ends the child without running gtest's teardown or destructors, and the status reports
    // whether all 200 comments went in with no errors.
    const InjectionStats stats = RemarkPlanter().inject_comments(records, dir.path());
    ::_exit(stats.errors.empty() && stats.comments_injected == 200 ? 0 : 1);
  }
  int status = 0;
  // The parent waits for the child and requires a normal exit with status 0.
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status));
  EXPECT_EQ(WEXITSTATUS(status), 0);
  // Sampling every 37th file (0, 37, 74, 111, 148, 185) checks the written bytes, which the
  // child's status alone does not show.
  for (int i = 0; i < 200; i += 37) {
    EXPECT_EQ(dir.read("f" + std::to_string(i) + ".py"),
              "x = 1 # note " + std::to_string(i) + "\n");
  }
}

// Sources are written through unnamed files: a run that ends before the rename leaves
// nothing beside them, and what an older run left under a temporary name beside a written
// source goes with the next write.
TEST(InjectComments, LeavesNoTemporaryFilesBehind) {
  TempDir dir;
  // a.py and c.py are both written later; the files below imitate what interrupted runs might
  // leave next to them.
  dir.write("a.py", "x = 1\n");
  dir.write("c.py", "y = 2\n");
  // These two names follow the leftover pattern next to a source that is written later, so the
  // next write must remove them.
  dir.write(".a.py.zerv-Ab3xZ9", "left by a killed run");
  dir.write(".c.py.zerv-000000", "left by another killed run");
  // b.py does not exist and is never written, so this leftover must stay.
  dir.write(".b.py.zerv-Ab3xZ9", "not beside a written source");
  // This suffix is shorter than the six-character ones above, so it does not match the
  // temporary-name pattern and must be kept.
  dir.write(".a.py.zerv-short", "no temporary name");
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    // The child starts a replacement of a.py and writes part of its content without completing it.
    platform::FileReplacement replacement(dir.path() / "a.py");
    replacement.append("half written");
    ::_exit(0);  // killed before the rename: no destructor runs
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  // The run after the interrupted child must write both files and remove the matching leftovers.
  RemarkPlanter().inject_comments({record("a.py", {{"1", "n"}}), record("c.py", {{"1", "m"}})},
                                  dir.path());
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.insert(entry.path().filename().string());
  }
  // What remains is the two sources plus the two names that must survive; nothing from the
  // interrupted child is left.
  EXPECT_EQ(names,
            (std::set<std::string>{"a.py", "c.py", ".b.py.zerv-Ab3xZ9", ".a.py.zerv-short"}));
  EXPECT_EQ(dir.read("a.py"), "x = 1 # n\n");
  EXPECT_EQ(dir.read("c.py"), "y = 2 # m\n");
}

TEST(InjectComments, ARecordWhosePathCannotBeResolvedIsNotFound) {
  TempDir dir;
  dir.write("a.py", "x = 1\n");
  // A 300-character name is longer than a single path component can be on common file systems.
  const std::string too_long = std::string(300, 'n') + ".py";
  // A 5000-character directory name makes the path too long to resolve as well.
  const std::string deep_too_long = "sub/" + std::string(5000, 'd') + "/a.py";
  const std::vector<Json> records = {record(too_long, {{"1", "n"}}),
                                     record(deep_too_long, {{"1", "n"}}),
                                     record("a.py", {{"1", "n"}})};
  const InjectionStats stats = RemarkPlanter().inject_comments(records, dir.path());
  // Both unresolvable paths are reported as "File not found", in record order, and they do not
  // stop the valid record after them.
  EXPECT_EQ(stats.errors, (std::vector<std::string>{"File not found: " + too_long,
                                                    "File not found: " + deep_too_long}));
  EXPECT_EQ(stats.comments_injected, 1u);
  EXPECT_EQ(dir.read("a.py"), "x = 1 # n\n");
}

TEST(InjectComments, AReplacedFileKeepsItsOwnerAndGroup) {
  // Only root may hand a file to another user, so otherwise the test is skipped.
  if (::geteuid() != 0) GTEST_SKIP() << "only root can give a file to another user";
  TempDir dir;
  const fs::path file = dir.write("a.py", "x = 1\n");
  // The file gets a user, group and mode that differ from what a newly created file would have;
  // the edit must keep all three.
  ASSERT_EQ(::chown(file.c_str(), 65534, 65533), 0);
  ASSERT_EQ(::chmod(file.c_str(), 0640), 0);
  RemarkPlanter().inject_comments({record("a.py", {{"1", "n"}})}, dir.path());
  struct stat st {};
  ASSERT_EQ(::stat(file.c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 65534u);
  EXPECT_EQ(st.st_gid, 65533u);
  // Masking with 07777 keeps the permission and special bits and drops the file-type bits from
  // st_mode.
  EXPECT_EQ(st.st_mode & 07777, 0640u);
  EXPECT_EQ(dir.read("a.py"), "x = 1 # n\n");
}

TEST(InjectCommentToFile, RewritesOneLine) {
  TempDir dir;
  // The first line ends in CRLF and the second has no line end, so both line-end rules are checked
  // in a direct single-line call.
  const fs::path file = dir.write("a.js", "let a = 1; // old\r\nlet b = 2;");
  const RemarkPlanter planter;
  // Dereferences the validation result; only valid numbers are passed here.
  const auto line = [](const char* text) { return *RemarkPlanter::validate_line_number(text); };
  // The content's surrounding blanks are trimmed, and the comment is appended to the last line
  // without adding a line end.
  EXPECT_TRUE(planter.inject_comment_to_file(file, line("2"), "  second  ", "//"));
  // Returns true when the line already holds this comment, and leaves the file as it was.
  EXPECT_TRUE(planter.inject_comment_to_file(file, line("1"), "old", "//"));  // already there
  // A line past the end, content with a line break, and a missing file all return false and write
  // nothing.
  EXPECT_FALSE(planter.inject_comment_to_file(file, line("3"), "third", "//"));
  EXPECT_FALSE(planter.inject_comment_to_file(file, line("1"), "a\nb", "//"));
  EXPECT_FALSE(planter.inject_comment_to_file(dir.path() / "missing.js", line("1"), "x", "//"));
  EXPECT_EQ(dir.read("a.js"), "let a = 1; // old\r\nlet b = 2; // second");
}

TEST(InjectComments, TouchesOnlyRegularFilesInsideTheDirectory) {
  TempDir root;
  const std::string code = "x = 1\n";
  root.write("outside.py", code);
  // proj2 sits beside proj, and its name starts with proj's name, so a plain string-prefix check
  // would wrongly treat it as inside.
  root.write("proj2/x.py", code);
  root.write("proj/inside.py", code);
  root.write("proj/real.py", code);
  root.write("proj/notes.txt", code);
  const fs::path proj = root.path() / "proj";
  // link.py lies inside proj but points outside it; alias.py points to a file inside proj.
  fs::create_symlink(root.path() / "outside.py", proj / "link.py");
  fs::create_symlink(proj / "real.py", proj / "alias.py");
  fs::create_directory(proj / "dir.py");
  // A FIFO named like a Python file, which is not a regular file and so cannot be edited.
  ASSERT_EQ(::mkfifo((proj / "pipe.py").c_str(), 0644), 0);

  const std::vector<std::pair<Json, Json>> one{{"1", "n"}};
  // An absolute path into proj2, used to check that the root is compared by path components rather
  // than by string prefix.
  const std::string outside_abs = (root.path() / "proj2" / "x.py").string();
  const std::vector<Json> records = {
      record("../outside.py", one),
      record(outside_abs, one),
      record("link.py", one),
      record("sub/../../outside.py", one),
      record("missing.py", one),
      record(std::string("notes.txt\0.py", 13), one),  // names no file: not notes.txt
      record((proj / "inside.py").string(), one),      // absolute and inside: accepted
      record("alias.py", one),                         // a link that stays inside
      record("dir.py", one),
      record("pipe.py", one),
  };
  // proj is the root, so every path, relative or absolute, must stay within it.
  const InjectionStats stats = RemarkPlanter().inject_comments(records, proj);

  // Paths that leave the root, a link pointing outside, a missing file and a name with a NUL are
  // all "File not found". A directory and a FIFO are found but fail to be edited.
  EXPECT_EQ(stats.errors, (std::vector<std::string>{
                              "File not found: ../outside.py",
                              "File not found: " + outside_abs,
                              "File not found: link.py",
                              "File not found: sub/../../outside.py",
                              "File not found: missing.py",
                              "File not found: " + std::string("notes.txt\0.py", 13),
                              "Failed to inject comment at line 1 in dir.py",
                              "Failed to inject comment at line 1 in pipe.py",
                          }));
  EXPECT_EQ(root.read("outside.py"), code);
  EXPECT_EQ(root.read("proj2/x.py"), code);
  EXPECT_EQ(root.read("proj/notes.txt"), code);
  EXPECT_EQ(root.read("proj/inside.py"), "x = 1 # n\n");
  EXPECT_EQ(root.read("proj/real.py"), "x = 1 # n\n");
  EXPECT_TRUE(fs::is_symlink(proj / "alias.py"));
  // Exactly two files change: inside.py, named by an absolute path within the root, and real.py,
  // reached through alias.py.
  EXPECT_EQ(stats.files_modified, 2u);
}

TEST(InjectComments, ReportsEachBadRecordOnce) {
  TempDir dir;
  // All four files exist, so every error below comes from the record's shape or type, not from a
  // missing file.
  for (const char* name : {"notes.txt", "style.css", "Makefile", "a.py"}) dir.write(name, "x\n");
  // Two entries per record check that an unsupported type is reported once per record, not once
  // per entry.
  const std::vector<std::pair<Json, Json>> two{{"1", "n"}, {"2", "m"}};
  const std::vector<Json> records = {
      record("notes.txt", two),
      record("style.css", two),
      record("Makefile", two),
      Json{{"comments", {{{"line", "1"}, {"content", "n"}}}}},  // no file: skipped silently
      record("", two),
      Json{{"file", "a.py"}},  // no comments: nothing to do
      Json{{"file", "a.py"}, {"comments", ""}},
      Json{{"file", "a.py"}, {"comments", Json::object()}},
      Json{{"file", "missing.py"}, {"comments", nullptr}},  // not found before the bad list
  };
  // Records whose "comments" is missing, empty text or an empty object count as having nothing to
  // do, so a.py stays unchanged.
  const InjectionStats stats = RemarkPlanter().inject_comments(records, dir.path());
  // missing.py's null "comments" does not raise a shape error; the missing file is reported first.
  EXPECT_EQ(stats.errors,
            (std::vector<std::string>{
                "Unsupported file type: notes.txt", "Unsupported file type: style.css",
                "Unsupported file type: Makefile", "File not found: missing.py"}));
  EXPECT_EQ(stats.comments_injected, 0u);
  EXPECT_EQ(dir.read("a.py"), "x\n");
}

TEST(InjectComments, WrongShapeStopsTheRunAfterTheEarlierComments) {
  // One case of a malformed second record: its label, its JSON, and the exact message of the
  // exception it must throw.
  struct Case {
    const char* name;
    Json bad_record;
    std::string message;
  };
  // Records and entries are numbered from 1 in these messages.
  const Case cases[] = {
      {"record that is text", "a.py", "comments file: record 2 is not an object"},
      {"file that is a number",
       {{"file", 5}},
       "comments file: record 2 has a \"file\" that is not text"},
      {"comments null",
       {{"file", "b.py"}, {"comments", nullptr}},
       "comments file: record 2 has \"comments\" that is not a list"},
      {"comments a number",
       {{"file", "b.py"}, {"comments", 3}},
       "comments file: record 2 has \"comments\" that is not a list"},
      {"entry that is text",
       {{"file", "b.py"}, {"comments", {"1"}}},
       "comments file: entry 1 of record 2 is not an object"},
      {"line that is a number",
       {{"file", "b.py"},
        {"comments", {{{"line", "1"}, {"content", "early"}}, {{"line", 2}, {"content", "n"}}}}},
       "comments file: entry 2 of record 2 has a \"line\" that is not text"},
      {"content that is a number",
       {{"file", "b.py"},
        {"comments", {{{"line", "1"}, {"content", "early"}}, {{"line", "2"}, {"content", 7}}}}},
       "comments file: entry 2 of record 2 has a \"content\" that is not text"},
  };
  for (const Case& c : cases) {
    TempDir dir;
    dir.write("a.py", "a\n");
    dir.write("b.py", "b\nc\n");
    // The first record edits a.py before the bad one is read; the third record would overwrite
    // that edit if the run continued.
    const std::vector<Json> records = {record("a.py", {{"1", "first"}}), c.bad_record,
                                       record("a.py", {{"1", "never"}})};
    // A malformed record stops the whole run with a runtime_error instead of being reported in the
    // statistics.
    try {
      RemarkPlanter().inject_comments(records, dir.path());
      ADD_FAILURE() << c.name << ": no error";
    } catch (const std::runtime_error& error) {
      EXPECT_EQ(error.what(), c.message) << c.name;
    }
    // "first" is in place and "never" is not, so records before the bad one were written and none
    // after it.
    EXPECT_EQ(dir.read("a.py"), "a # first\n") << c.name;
    // Only the cases whose bad record has two entries start with a valid entry, whose edit must
    // already be in b.py when the second entry fails.
    const bool early_written = c.bad_record.is_object() && c.bad_record.contains("comments") &&
                               c.bad_record["comments"].size() == 2;
    EXPECT_EQ(dir.read("b.py"), early_written ? "b # early\nc\n" : "b\nc\n") << c.name;
  }
}

TEST(LoadCommentsFromJson, GivesTheArrayOrNothing) {
  struct Case {
    const char* name;
    // The raw bytes written as comments.json.
    std::string content;
    // The array's element count, or -1 where loading must return nothing.
    int expected_size;  // -1: nothing
  };
  // The document must be an array, but its elements may be anything. An object, null, invalid
  // JSON, a leading byte-order mark, invalid UTF-8 and an empty file all return nothing, while
  // CRLF whitespace is accepted.
  const Case cases[] = {
      {"empty array", "[]", 0},
      {"records", "[{\"file\": \"a.py\", \"comments\": []}, 5, \"x\"]", 3},
      {"windows line ends", "[\r\n  {}\r\n]", 1},
      {"object", "{}", -1},
      {"null", "null", -1},
      {"not JSON", "[{", -1},
      {"byte-order mark", "\xEF\xBB\xBF[]", -1},
      {"not UTF-8", "[\"\xff\"]", -1},
      {"empty file", "", -1},
  };
  for (const Case& c : cases) {
    TempDir dir;
    const fs::path path = dir.write("comments.json", c.content);
    const auto loaded = RemarkPlanter::load_comments_from_json(path);
    EXPECT_EQ(loaded ? static_cast<int>(loaded->size()) : -1, c.expected_size) << c.name;
  }
  TempDir dir;
  // A deeply nested document loads without exhausting the stack.
  constexpr std::size_t kDepth = 100'000;
  // 100,000 nested arrays: the outer array holds one element, which loading must return without
  // overflowing the stack.
  const fs::path deep = dir.write("deep.json", std::string(kDepth, '[') + std::string(kDepth, ']'));
  const auto nested = RemarkPlanter::load_comments_from_json(deep);
  ASSERT_TRUE(nested);
  EXPECT_EQ(nested->size(), 1u);
  // A missing path and a directory both return an empty optional rather than throwing.
  EXPECT_EQ(RemarkPlanter::load_comments_from_json(dir.path() / "missing.json"), std::nullopt);
  EXPECT_EQ(RemarkPlanter::load_comments_from_json(dir.path()), std::nullopt);  // a directory
  const fs::path twice = dir.write("twice.json", R"([{"file": "a.py", "file": "b.py"}])");
  // When a member name repeats in an object, the last value is the one kept.
  EXPECT_EQ((*RemarkPlanter::load_comments_from_json(twice))[0]["file"], "b.py");
}

// What one way of loading and injecting a comments file did: whether it loaded, how many
// records, the statistics or the error thrown, and the source file afterwards.
struct LoadAndInject {
  // -1 marks that loading returned nothing, so that result can be compared too.
  int records = -1;  // -1: nothing loaded
  // "files comments skipped" followed by " | " and each error, or "thrown: " and the exception
  // message.
  std::string outcome;
  // The bytes of a.py afterwards.
  std::string source;
  // The defaulted equality lets EXPECT_EQ compare two runs field by field.
  bool operator==(const LoadAndInject&) const = default;
};

// Lets gtest print both runs when they differ.
std::ostream& operator<<(std::ostream& out, const LoadAndInject& run) {
  return out << run.records << " / " << run.outcome << " / " << run.source;
}

// Runs one loader and one injector on the same document and the same fresh a.py, so two ways of
// loading can be compared by their results.
template <typename Load, typename Inject>
LoadAndInject load_and_inject(const std::string& document, Load load, Inject inject) {
  TempDir dir;
  // A CRLF first line and two existing comments, so edits, unedited entries and line-end handling
  // all show up in the source afterwards.
  dir.write("a.py", "x = 1  # one\r\ny = 2\nz = 3  # three\n");
  const fs::path path = dir.write("comments.json", document);
  LoadAndInject run;
  const auto records = load(path);
  // With nothing loaded, no injection is tried: records stays -1 and outcome stays empty.
  if (records) {
    run.records = static_cast<int>(records->size());
    try {
      const InjectionStats stats = inject(*records, dir.path());
      run.outcome = std::to_string(stats.files_modified) + " " +
                    std::to_string(stats.comments_injected) + " " +
                    std::to_string(stats.skipped_multiline);
      for (const std::string& error : stats.errors) run.outcome += " | " + error;
    } catch (const std::exception& error) {
      run.outcome = std::string("thrown: ") + error.what();
    }
  }
  run.source = dir.read("a.py");
  return run;
}

TEST(LoadCommentRecords, ReadsTheFileAsItsParsedDocumentReads) {
  // 50,000 nested arrays, placed as a member, a record or an entry in the cases below.
  const std::string deep = std::string(50'000, '[') + std::string(50'000, ']');
  std::string many_records = "[";
  for (int i = 1; i <= 300; ++i) {
    many_records += R"({"file": "a.py", "comments": [{"line": "1", "content": "v)" +
                    std::to_string(i) + R"("}]},)";
  }
  // Turns the last trailing comma into the array's closing bracket.
  many_records.back() = ']';
  // The documents cover repeated members, values of every kind where text or lists are expected,
  // escaped member names, deep nesting, malformed arrays, and brackets or quotes inside strings.
  // Each one must give the same result through both loading paths.
  const std::pair<const char*, std::string> cases[] = {
      {"edits", R"([{"file": "a.py", "comments": [{"line": "1", "content": "uno"},
                   {"line": "3", "content": "# tres"}, {"line": "2", "content": "dos"}]}])"},
      {"unchanged and ranges", R"([{"file": "a.py", "comments": [{"line": "1", "content": "one"},
                                  {"line": "1-3", "content": "x"}, {"line": "-2", "content": "y"}]}])"},
      {"repeated members, last wins",
       R"([{"file": "b.py", "comments": [{"line": "1", "content": "x", "content": "uno",
           "line": "3"}], "file": "a.py", "comments": [{"line": "1", "content": "once"}]}])"},
      {"list then other value", R"([{"file": "a.py", "comments": [{"line": "1", "content": "u"}],
                                   "comments": 5}])"},
      {"other value then list", R"([{"file": "a.py", "comments": {"a": 1},
                                   "comments": [{"line": "1", "content": "u"}]}])"},
      {"empty comments", R"([{"file": "a.py", "comments": ""}, {"file": "a.py", "comments": {}},
                           {"file": "a.py", "comments": null}, {"file": "a.py"}])"},
      {"comments text", R"([{"file": "a.py", "comments": "abc"}])"},
      {"comments object", R"([{"file": "a.py", "comments": {"line": "1"}}])"},
      {"entry no object",
       R"([{"file": "a.py", "comments": [{"line": "1", "content": "u"}, [1]]}])"},
      {"empty members", R"([{"file": "a.py", "comments": [{"line": 0, "content": "u"},
                          {"line": [], "content": "u"}, {"line": "1", "content": false},
                          {"line": "1"}, {"content": "u"}, {}]}])"},
      {"line a number", R"([{"file": "a.py", "comments": [{"line": 1, "content": "u"}]}])"},
      {"line a list", R"([{"file": "a.py", "comments": [{"line": ["1"], "content": "u"}]}])"},
      {"content an object",
       R"([{"file": "a.py", "comments": [{"line": "1", "content": {"a": [1, {"b": 2.5}]}}]}])"},
      {"other members kept out", R"([{"file": "a.py", "x": {"a": [1, {"b": null}]}, "comments":
           [{"note": [1, 2, {"x": "y"}], "line": "1", "content": "uno", "n": -1.5e3}], "y": true}])"},
      {"records of other kinds", R"([5, {"file": "a.py"}])"},
      {"record a list", R"([[{"file": "a.py"}]])"},
      {"record text", R"(["a.py"])"},
      {"file no text", R"([{"file": ["a.py"], "comments": []}])"},
      {"file empty", R"([{"file": "", "comments": [{"line": "1", "content": "u"}]}])"},
      {"escaped names",
       "[{\"\\u0066ile\": \"a.py\", \"comments\": [{\"line\": \"\\u0031\","
       " \"content\": \"\\u00e9t\\u00e9 \\ud83d\\ude00\"}]}]"},
      {"deep member", R"([{"file": "a.py", "x": )" + deep + "}]"},
      {"deep record", "[" + deep + "]"},
      {"deep entry", R"([{"file": "a.py", "comments": [)" + deep + "]}]"},
      {"empty array", "[]"},
      {"windows line ends", "[\r\n{\"file\": \"a.py\",\r\n\"comments\": []}\r\n]"},
      {"object", R"({"file": "a.py"})"},
      {"number", "5"},
      {"text", R"("a")"},
      {"null", "null"},
      {"unfinished", R"([{"file": "a.py")"},
      {"trailing text", "[] []"},
      {"number too large", "[1e999]"},
      {"byte-order mark", "\xEF\xBB\xBF[]"},
      {"not UTF-8", "[\"\xff\"]"},
      {"empty file", ""},
      // The array's elements are found before they are read, and read on several threads.
      {"brackets and quotes in texts",
       R"([{"file": "a.py", "comments": [{"line": "1", "content": "] } \" [ {"}]}, "x]", 5 , true])"},
      {"trailing comma", R"([{"file": "a.py"},])"},
      {"missing comma", R"([{"file": "a.py"} {"file": "a.py"}])"},
      {"scalars without comma", "[1 2]"},
      {"scalar glued to an object", "[1{}]"},
      {"many records", many_records},
  };
  const RemarkPlanter planter;
  // The reference path: the whole document parsed to Json and injected from it.
  const auto from_document = [&](const std::string& document) {
    return load_and_inject(document, RemarkPlanter::load_comments_from_json,
                           [&](const auto& records, const fs::path& dir) {
                             return planter.inject_comments(records, dir);
                           });
  };
  // The typed path: the document read straight into CommentRecords and injected from those.
  const auto from_records = [&](const std::string& document) {
    return load_and_inject(document, RemarkPlanter::load_comment_records,
                           [&](const auto& records, const fs::path& dir) {
                             return planter.inject_comment_records(records, dir);
                           });
  };
  // The comparison covers load success, record count, statistics or thrown message, and the final
  // source.
  for (const auto& [name, document] : cases) {
    EXPECT_EQ(from_records(document), from_document(document)) << name;
  }
  // The table reaches the outcomes that matter.
  const LoadAndInject edits = from_records(cases[0].second);
  EXPECT_EQ(edits.outcome, "1 3 0");
  EXPECT_EQ(edits.source, "x = 1  # uno\r\ny = 2 # dos\nz = 3  # tres\n");
}

TEST(CommentRecordFromJson, KeepsWhatInjectionReads) {
  // The record has an unknown member, an entry with an extra member, an entry that is a number,
  // and an entry whose line and content are not text.
  const Json record = Json::parse(
      R"({"file": "a.py", "x": [1, 2], "comments": [{"line": "1", "content": "u", "n": 1}, 7,
          {"line": 2, "content": [1, [2]]}]})");
  const CommentRecord read = CommentRecord::from_json(record);
  // Members other than "file" are dropped from value, and "comments" lives in a separate typed
  // field.
  EXPECT_EQ(read.value, Json::parse(R"({"file": "a.py"})"));
  ASSERT_TRUE(read.comments);
  ASSERT_EQ(read.comments->size(), 3u);
  const CommentEntry& first = (*read.comments)[0];
  // A well-formed entry is an object whose line and content are both text, stored as strings.
  EXPECT_TRUE(first.is_object && first.line.is_text && first.content.is_text);
  EXPECT_EQ(first.line.text, "1");
  EXPECT_EQ(first.content.text, "u");
  // A non-object entry is kept, marked as such, with its value.
  EXPECT_FALSE((*read.comments)[1].is_object);
  EXPECT_EQ((*read.comments)[1].value, 7);
  const CommentEntry& third = (*read.comments)[2];
  // A member that is present but not text keeps its value in `other`. Arrays are kept one level
  // deep with their elements set to null, so [1, [2]] becomes [null, null].
  EXPECT_TRUE(third.line.present && !third.line.is_text);
  EXPECT_EQ(third.line.other, 2);
  EXPECT_EQ(third.content.other, Json::parse("[null, null]"));

  // Here "comments" is an object, not a list, so the typed list is empty and value keeps
  // "comments" one level deep: {"a": null}.
  const CommentRecord other = CommentRecord::from_json(Json::parse(R"({"comments": {"a": [1]}})"));
  EXPECT_FALSE(other.comments);
  EXPECT_EQ(other.value, Json::parse(R"({"comments": {"a": null}})"));
}

// The comments file read beside the extracted comments, with the records that are the same
// in both read once, or streamed with the records that edit nothing left out, injects as
// the two files read on their own do: unedited records, padded contents, ranges, a wrong
// shape, a file listed twice, moved, added and missing records, and extracted comments cut
// short alike, also where these lie past the first of the batches a streamed read takes.
TEST(LoadCommentsAndExtracted, InjectsAsTheTwoFilesReadAlone) {
  // Each source file gets the same two commented lines, so "one" and "two" are the texts the
  // extraction would find.
  const std::string kSource = "x = 1  # one\ny = 2  # two\n";
  // Same in both files with nothing edited; its "1-2" range entry must still count as skipped when
  // it is injected.
  const Json same = record("same.py", {{"1", "one"}, {"2", "two"}, {"1-2", "span"}});
  const Json same_edited = record("same.py", {{"1", "uno"}, {"2", "two"}, {"1-2", "span"}});
  // Padding around an unchanged text; a streamed read must still keep this record, even though its
  // text differs from the extracted one.
  const Json padded = record("padded.py", {{"1", " one "}, {"2", "two"}});
  // A numeric line makes this record the wrong shape, so injecting it throws.
  const Json wrong = record("wrong.py", {{"1", "one"}, {3, "two"}});
  // The same file listed twice: the comments file has only the edited copy while the extraction
  // has both.
  const Json first = record("twice.py", {{"1", "one"}, {"2", "two"}});
  const Json second = record("twice.py", {{"1", "uno"}, {"2", "two"}});
  // The edited copy appears in the comments file, the unedited one in the extraction.
  const Json edited = record("edited.py", {{"1", "one"}, {"2", "dos"}});
  const Json unedited = record("edited.py", {{"1", "one"}, {"2", "two"}});
  // Records the same in both files that edit nothing, enough for several batches.
  std::vector<Json> fillers;
  // 2500 records that edit nothing, enough for the streamed read to take several batches.
  for (int i = 0; i < 2500; ++i) {
    fillers.push_back(record("f" + std::to_string(i) + ".py", {{"1", "one"}}));
  }
  const auto joined = [](std::initializer_list<std::vector<Json>> parts) {
    std::vector<Json> all;
    for (const std::vector<Json>& part : parts) all.insert(all.end(), part.begin(), part.end());
    return all;
  };
  // The wrong-shape record goes after the first 1500 fillers, so it lies in a later batch.
  const std::vector<Json> head(fillers.begin(), fillers.begin() + 1500);
  const std::vector<Json> tail(fillers.begin() + 1500, fillers.end());
  struct Case {
    const char* name;
    std::vector<Json> comments;
    std::vector<Json> extracted;
    // How many extracted records a combined read must load again because they differ from the
    // comments file or lie in a different position.
    std::size_t read_again;  // extracted records read although the comments file holds them
    // How many records a streamed read keeps, leaving out those that edit nothing.
    std::size_t kept;        // records kept when streamed
    // Drops the extracted file's last byte, which makes it invalid JSON, so no extracted records
    // are available.
    bool cut_extracted = false;
  };
  // Each row pairs a comments file with an extraction that differs in order, contents, length or
  // completeness, along with the expected counts for the combined and streamed reads.
  const Case cases[] = {
      {"unedited and ranges",
       {same, edited},
       {same, record("edited.py", {{"1", "one"}, {"2", "two"}})},
       1,
       1},
      {"padded content", {padded, edited}, {padded, edited}, 0, 1},
      {"wrong shape after an edit",
       {edited, wrong},
       {record("edited.py", {{"1", "one"}}), wrong},
       1,
       2},
      {"a file listed twice", {second, second}, {first, second}, 1, 2},
      {"moved records", {edited, same}, {same, edited}, 2, 2},
      {"an edited copy of an unedited record", {same, edited, same_edited}, {same, edited}, 0, 1},
      {"an edited copy before the unedited record",
       {same_edited, unedited, same},
       {unedited, same},
       2,
       3},
      {"records missing", {edited}, {unedited, same, padded}, 3, 1},
      {"records added", {same, edited, padded, same_edited}, {same, unedited}, 1, 3},
      {"extracted comments cut short", {same, edited}, {same, unedited}, 0, 2, true},
      {"a wrong shape in a later batch",
       joined({head, {wrong}, tail, {edited}}),
       joined({head, {wrong}, tail, {unedited}}),
       1,
       2},
      {"extracted comments cut short after several batches",
       joined({fillers, {edited}}),
       joined({fillers, {unedited}}),
       1,
       2501,
       true},
  };
  const auto files = [&](TempDir& dir) {
    for (const char* name : {"same.py", "padded.py", "wrong.py", "twice.py", "edited.py"}) {
      dir.write(name, kSource);
    }
  };
  enum class Read { kAlone, kTogether, kStreamed };
  const auto run = [&](const Case& c, Read how) {
    TempDir dir;
    files(dir);
    // Both files are written under ".zerv/" as indented JSON, beside the source files they
    // describe.
    const fs::path comments = dir.write(".zerv/comments.json", Json(c.comments).dump(2));
    std::string extracted_text = Json(c.extracted).dump(2);
    // Removing the last character cuts off the closing bracket, so loading the extraction fails
    // while the comments file still loads.
    if (c.cut_extracted) extracted_text.pop_back();
    const fs::path extracted = dir.write(".zerv/extracted.json", extracted_text);
    const RemarkPlanter planter;
    std::string outcome;
    try {
      InjectionStats stats;
      if (how == Read::kStreamed) {
        // The streamed read keeps only records that edit something, while record_count still
        // counts every record in the comments file.
        const auto loaded = RemarkPlanter::load_for_injection(comments, extracted);
        EXPECT_EQ(loaded->records.size(), c.kept) << c.name;
        EXPECT_EQ(loaded->record_count, c.comments.size()) << c.name;
        // inject_loaded works from the streamed result alone, with no separate extracted list.
        stats = planter.inject_loaded(*loaded, dir.path());
      } else {
        RemarkPlanter::CommentsAndExtracted loaded;
        if (how == Read::kTogether) {
          loaded = RemarkPlanter::load_comments_and_extracted(comments, extracted);
          // The extracted records are checked only when they loaded, which excludes the cut-short
          // cases.
          if (loaded.extracted) {
            EXPECT_EQ(loaded.extracted->size(), c.read_again) << c.name;
          }
        } else {
          // The reference: each file loaded on its own, with nothing shared between the two reads.
          loaded = {RemarkPlanter::load_comment_records(comments),
                    RemarkPlanter::load_comment_records(extracted)};
        }
        // Extracted records must be present exactly when the extracted file was left intact.
        EXPECT_EQ(loaded.extracted.has_value(), !c.cut_extracted) << c.name;
        stats = planter.inject_comment_records(*loaded.records, dir.path(),
                                               loaded.extracted ? &*loaded.extracted : nullptr);
      }
      outcome = std::to_string(stats.files_modified) + " " +
                std::to_string(stats.comments_injected) + " " +
                std::to_string(stats.skipped_multiline) + " ";
      for (const std::string& error : stats.errors) outcome += error + "|";
    } catch (const std::runtime_error& error) {
      outcome = error.what();
    }
    // Every source file's final text is added, since a read that wrongly drops a record shows up
    // only in the files.
    for (const char* name : {"same.py", "padded.py", "wrong.py", "twice.py", "edited.py"}) {
      outcome += std::string("\n") + name + ": " + dir.read(name);
    }
    return outcome;
  };
  // The combined and streamed reads must both produce exactly what the separate reads produce.
  for (const Case& c : cases) {
    const std::string alone = run(c, Read::kAlone);
    EXPECT_EQ(run(c, Read::kTogether), alone) << c.name;
    EXPECT_EQ(run(c, Read::kStreamed), alone) << c.name;
  }
  // The table reaches the outcomes that matter.
  EXPECT_EQ(run(cases[0], Read::kStreamed).substr(0, 8), "1 1 1 \ns");
  // The edited copy of twice.py is applied, even though the extraction lists that file twice.
  EXPECT_NE(run(cases[3], Read::kStreamed).find("twice.py: x = 1  # uno\n"), std::string::npos);
  // An edited copy after an unedited record of the same file still gets written.
  EXPECT_NE(run(cases[5], Read::kStreamed).find("same.py: x = 1  # uno\n"), std::string::npos);
}

}  // namespace
}  // namespace zerv::remark_planter
