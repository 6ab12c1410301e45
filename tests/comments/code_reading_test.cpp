#include "comments/code_reading.h"

#include <gtest/gtest.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "comments/grammar_guard.h"
#include "comments/injection_checks.h"
#include "comments/line_rewrite.h"
#include "comments/remark_planter.h"
#include "platform/text.h"
#include "support/fixtures.h"

namespace zerv::remark_planter {
namespace {

using testing::TempDir;

struct RewriteCase {
  const char* name;
  std::string file;
  std::string before;
  std::string line;
  std::string entry;
  std::string after;   // empty: refused, the file unchanged
  std::string reason;  // the end of the refusal message
};

void check_rewrites(std::span<const RewriteCase> cases) {
  TempDir dir;
  for (const RewriteCase& c : cases) {
    const auto [after, errors] = inject_one(dir, c.file, c.before, c.line, c.entry);
    if (c.after.empty()) {
      EXPECT_EQ(after, c.before) << c.name;
      ASSERT_EQ(errors.size(), 1u) << c.name;
      EXPECT_EQ(errors[0], "Refused comment at line " + c.line + " in " + c.file + ": " + c.reason)
          << c.name;
    } else {
      EXPECT_EQ(after, c.after) << c.name;
      EXPECT_EQ(errors, std::vector<std::string>{}) << c.name;
    }
  }
}

const std::string kCodeChange = "the language would read the code of that line differently";
const std::string kLaterChange = "the language would read the lines after it differently";
const std::string kContinues = "the line continues onto the next one";
const std::string kOverlap = "the comment on that line overlaps another comment's delimiter";
const std::string kGrammarCodeChange =
    "line 2: the rewrite would change what the grammar reads as code around it";

// Comments whose rewrite would reach into code: the marker of one comment taking part of
// another's delimiter, line continuations in every form, Java's Unicode escapes.
TEST(RewriteRules, NoRewriteChangesTheCodeOfCFamilyLines) {
  const RewriteCase cases[] = {
      // The "*/" lies in the text of the "//" the extraction saw: the grammar, which reads it
      // as the block's end, refuses.
      {"C: \"//*/\" closes the block of the line before", "t.c", "/* a\n//*/\nint y;\n", "2",
       "*/ int z;", "", kGrammarCodeChange},
      {"C: \"/**///\" with an edit opening a block", "t.c", "int a; /**///\nint b;\n", "1",
       "x /* y", "", kOverlap},
      {"Java: \"//*/\"", "A.java", "/* a\n//*/\nclass A {}\n", "2", "*/ int z;", "",
       kGrammarCodeChange},
      {"Java: \"/**///\"", "A.java", "int a; /**///\n", "1", "x", "", kOverlap},
      {"C: appended after a trigraph continuation", "t.c", "int x = 1 + ?\?/\n2;\n", "1", "note",
       "", kContinues},
      {"C: appended after a backslash continuation", "t.c", "int x = 1 + \\\n2;\n", "1", "note", "",
       kContinues},
      {"C: a comment continued by a trigraph", "t.c", "int x; // a ?\?/\nint y;\n", "1", "b", "",
       "the comment on that line continues onto the next one"},
      {"C++: a comment continued by a trigraph", "t.cpp", "int x; // a ?\?/\nint y;\n", "1", "b",
       "", "the comment on that line continues onto the next one"},
      {"C: a comment continued by a backslash and blanks", "t.c", "int x; // a \\  \nint y;\n", "1",
       "b", "", "the comment on that line continues onto the next one"},
      {"C: a trigraph in the comment's text", "t.c", "int x;\n", "1", "why?\?/", "",
       "it contains \"?\?/\", which the compiler may read as a backslash"},
      {"C: a comment in a string is part of the string", "t.c",
       "char *u = \"http://example.com\";\n", "1", "other", "", "line 1 is inside a string"},
      {"C: a plain comment", "t.c", "int x; // a\n", "1", "b", "int x; // b\n", ""},
      {"C: a block amid code", "t.c", "int x = /* a */ 1; ?\?/ no splice here\n", "1", "b",
       "int x = /* b */ 1; ?\?/ no splice here\n", ""},
      {"C++: a raw string holding a marker", "t.cpp", "auto s = R\"(a // b)\";\n", "1", "c", "",
       "line 1 is inside a string"},
      {"C++: a digit separator", "t.cpp", "int n = 1'000; // big\n", "1", "large",
       "int n = 1'000; // large\n", ""},
      {"Java: \\u000a inside the replaced comment", "A.java", "int x; // see \\u000a int y;\n", "1",
       "see docs", "", "the comment on that line holds a \"\\u\" escape"},
      {"Java: an escaped end of a block comment", "A.java", "int x; /* a \\u002a/ int y; */\n", "1",
       "b", "", "the comment on that line holds a \"\\u\" escape"},
      {"Java: a doubled backslash is no escape", "A.java", "int x; // a \\\\u000a b\n", "1", "c",
       "int x; // c\n", ""},
  };
  check_rewrites(cases);
}

// Python reads docstrings as strings, line 1 and 2 comments as encoding declarations.
TEST(RewriteRules, PythonDocstringsAreStrings) {
  const std::string kDoc = "def f():\n    \"\"\"Doc.\"\"\"\n    return 1\n";
  const auto doc = [](const std::string& prefix, const std::string& text) {
    return "def f():\n    " + prefix + "\"\"\"" + text + "\"\"\"\n    return 1\n";
  };
  const std::string kEscape = "\", which Python would refuse or read as another character";
  const RewriteCase cases[] = {
      {"a backslash at the end", "a.py", kDoc, "2", "ends with \\", "",
       "it holds the escape \"\\\", which Python would refuse or read as another character"},
      {"a hex escape", "a.py", kDoc, "2", "see \\x", "", "it holds the escape \"\\x" + kEscape},
      {"a named escape", "a.py", kDoc, "2", "a \\N{DASH}", "",
       "it holds the escape \"\\N" + kEscape},
      {"a short unicode escape", "a.py", kDoc, "2", "a \\u12", "",
       "it holds the escape \"\\u12" + kEscape},
      {"an unknown escape", "a.py", kDoc, "2", "a \\d+", "", "it holds the escape \"\\d" + kEscape},
      {"valid escapes", "a.py", kDoc, "2", "a\\tb \\x41 \\u00e9", doc("", "a\\tb \\x41 \\u00e9"),
       ""},
      {"three quotes inside", "a.py", kDoc, "2", "a \"\"\" b", "", "it contains \"\"\"\"\""},
      {"a quote at the end", "a.py", kDoc, "2", "say \"", "",
       "the rewrite would change the code around it"},
      {"a raw docstring keeps its prefix", "a.py", doc("r", "Raw doc."), "2", "New doc.",
       doc("r", "New doc."), ""},
      {"a raw docstring holds backslashes", "a.py", doc("r", "Raw doc."), "2", "a \\d+",
       doc("r", "a \\d+"), ""},
      {"u prefix", "a.py", doc("u", "Doc."), "2", "New.", doc("u", "New."), ""},
      {"b prefix", "a.py", doc("b", "Doc."), "2", "New.", doc("b", "New."), ""},
      {"b prefix refuses non-ASCII", "a.py", doc("b", "Doc."), "2", "h\u00e9", "",
       "it holds a character that a bytes literal cannot hold"},
      {"b prefix refuses a unicode escape", "a.py", doc("b", "Doc."), "2", "\\u00e9", "",
       "it holds the escape \"\\u" + kEscape},
      {"f prefix", "a.py", doc("f", "Doc."), "2", "New.", doc("f", "New."), ""},
      {"f prefix refuses braces", "a.py", doc("f", "Doc."), "2", "{x}", "",
       "it holds a brace, which an f-string reads as code"},
      {"rb prefix", "a.py", doc("Rb", "Doc."), "2", "a \\d", doc("Rb", "a \\d"), ""},
      {"a marker inside a string", "a.py", "s = 'a # b'\n", "1", "c", "",
       "line 1 is inside a string"},
      {"an encoding declaration on line 2", "a.py",
       "# -*- coding: utf-8 -*-\n# note\ns = \"h\u00e9llo\"\n", "2",
       "vim: set fileencoding=latin-1 :", "",
       "line 2: the edit would make it a directive that a compiler, interpreter or build tool "
       "reads (\"# vim: set fileencoding=latin-1 :\")"},
      {"an encoding declaration on line 1", "a.py", "# note\nx = 1\n", "1", "coding=latin-1", "",
       "line 1: the edit would make it a directive that a compiler, interpreter or build tool "
       "reads (\"# coding=latin-1\")"},
      {"the same text on line 3", "a.py", "a = 1\nb = 2\nc = 3\n", "3", "coding: latin-1",
       "a = 1\nb = 2\nc = 3 # coding: latin-1\n", ""},
      {"a line continuation", "a.py", "x = 1 + \\\n  2\n", "1", "n", "",
       "the line continues onto the next one"},
  };
  check_rewrites(cases);
}

// Long brackets, nesting, strings inside comments, the end of a PHP block, and text that
// displays otherwise than it reads.
TEST(RewriteRules, EachLanguagesOwnCommentForms) {
  const std::string kRust = "/* outer\n   /* inner */\n   // note\n*/\nfn main() {}\n";
  const RewriteCase cases[] = {
      {"Lua: a level-2 long comment", "a.lua",
       "--[==[ disabled\nos.exit(3)\n--]==]\nprint(\"ok\")\n", "1", "disabled", "",
       "line 1: the rewrite would change what the grammar reads as code around it"},
      {"Lua: the first line of a long comment", "a.lua", "--[[ multi\nline ]]\n", "1",
       "note --[[ x", "", kOverlap},
      {"Lua: a one-line long comment", "a.lua", "x = 1 --[==[ a ]==]\n", "1", "b", "x = 1 --b\n",
       ""},
      {"Lua: a line comment in a long string", "a.lua", "s = [[ a -- b ]]\n", "1", "c", "",
       "line 1 is inside a string"},
      {"Rust: a nested comment stays open", "a.rs", kRust, "3", "a */ b", "",
       "line 3: the rewrite would change what the grammar reads as code around it"},
      {"Rust: a plain comment", "a.rs", "fn main() {} // a\n", "1", "b", "fn main() {} // b\n", ""},
      {"Rust: a lifetime is no quote", "a.rs", "fn f<'a>(x: &'a str) {} // a\n", "1", "b",
       "fn f<'a>(x: &'a str) {} // b\n", ""},
      {"Rust: a marker in a raw string", "a.rs", "let s = r#\"a // b\"#;\n", "1", "c", "",
       "line 1 is inside a string"},
      {"Haskell", "a.hs", "{- outer\n   {- inner -}\n   -- note\n-}\nmain = pure ()\n", "3",
       "a -} b", "", "line 3: the rewrite would change what the grammar reads as code around it"},
      {"Haskell: an operator of dashes is no comment", "a.hs", "x = a --> b\n", "1", "c", "",
       "line 1 is inside code (operator), not a comment"},
      {"Swift", "a.swift", kRust, "3", "a */ b", "",
       "line 3: the rewrite would change what the grammar reads as code around it"},
      {"Kotlin", "a.kotlin", kRust, "3", "a */ b", "",
       "line 3: the rewrite would change what the grammar reads as code around it"},
      {"Scala", "a.scala", kRust, "3", "a */ b", "",
       "line 3: the rewrite would change what the grammar reads as code around it"},
      {"Dart", "a.dart", kRust, "3", "a */ b", "",
       "line 3: the rewrite would change what the grammar reads as code around it"},
      {"Julia", "a.jl", "#= outer\n #= inner =#\n # note\n=#\nx = 1\n", "3", "a =# b", "",
       "line 3: the rewrite would change what the grammar reads as code around it"},
      {"Nim", "a.nim", "#[ outer\n #[ inner ]#\n # note\n]#\nlet x = 1\n", "3", "a ]# b", "",
       kCodeChange},
      {"F#", "a.fs", "(* outer\n (* inner *)\n // note\n*)\nlet x = 1\n", "3", "a *) b", "",
       kCodeChange},
      {"OCaml: a string inside a comment", "a.ml", "let x = 1 (* one *)\n", "1", "say \"hi", "",
       "line 1: the new text opens a string that the language reads inside comments"},
      {"OCaml: a closed string inside a comment", "a.ml", "let x = 1 (* one *)\n", "1",
       "say \"hi\"", "let x = 1 (* say \"hi\" *)\n", ""},
      {"PHP: \"?>\" ends a // comment", "a.php", "<?php\n$x = 1; // note\n", "2",
       "see ?> <script>alert(1)</script>", "",
       "line 2: the rewrite would change what the grammar reads as code around it"},
      {"PHP: \"?>\" ends a # comment", "a.php", "<?php\n$x = 1; # note\n", "2", "a ?> b", "",
       "line 2: the rewrite would change what the grammar reads as code around it"},
      {"PHP: a comment", "a.php", "<?php\n$x = 1; // note\n", "2", "new", "<?php\n$x = 1; // new\n",
       ""},
      {"PHP: outside the code block nothing is a comment", "a.php", "<p>// note</p>\n", "1", "new",
       "", "line 1 is inside code (text), not a comment"},
      {"shell: \"#\" inside a word", "a.sh", "echo a#b\n", "1", "c", "",
       "line 1 is inside code (word), not a comment"},
      {"bidirectional controls", "a.rs", "let x = 1;\n", "1", "a \u202e b", "",
       "it contains a bidirectional control character"},
      {"bidirectional isolates", "a.py", "x = 1\n", "1", "a \u2066 b", "",
       "it contains a bidirectional control character"},
  };
  check_rewrites(cases);
}

// Random files made of every language's delimiters and of the shapes that have broken code
// before, each line given one random edit: every rewrite that goes in leaves the whole file's
// code, as the language reads it, as it was.
TEST(RewriteRules, RandomRewritesKeepTheCodeAsTheLanguageReadsIt) {
  std::mt19937 random(20261215);
  const std::vector<std::string> common = {
      "a",   "b",       " ",      " ",       "x = 1",  "=",      "\\",      "\"",   "'",
      "`",   "(",       ")",      "[",       "]",      "{",      "}",       "*",    "/",
      "#",   "-",       "%",      ";",       "?",      "$",      "@",       "<",    ">",
      "|",   "0",       "!",      ".",       "r",      "b",      "\\u000a", "?\?/", "\"\"\"",
      "'''", "\\x",     "\\N",    "coding:", "//*/",   "/**///", "--[==[",  "]==]", "[[",
      "]]",  "<?php\n", "?>",     "#[",      "]#",     "r#\"",   "\"#",     "{-",   "-}",
      "(*",  "*)",      "#=",     "=#",      "=begin", "%{",     "%}",      "R\"(", ")\"",
      "'a'", "...",     "\u202e",
  };
  // Two thousand edits for each language whose rules differ most, four hundred for the rest.
  const std::set<std::string_view> kMost = {"c",       "cpp",   "java", "python", "lua",   "rust",
                                            "haskell", "ocaml", "php",  "dart",   "swift", "kotlin",
                                            "scala",   "julia", "nim",  "fsharp"};
  constexpr int kLines = 100;
  for (const CommentPrefix& row : comment_prefixes) {
    // The grammar reads the others (grammar_guard_test.cpp and the language tools' tests).
    if (grammar_language_for(row.language, extension_of(row.language))) continue;
    const int files = kMost.contains(row.language) ? 20 : 4;
    std::vector<std::string> pieces = common;
    for (const CommentPattern& pattern : comment_patterns_of(row.language)) {
      pieces.push_back(pattern.style.open);
      if (!pattern.style.close.empty()) pieces.push_back(pattern.style.close);
    }
    std::vector<std::string> texts(files, row.language == "php" ? "<?php\n" : "");
    for (std::string& text : texts) {
      for (int l = 0; l < kLines; ++l) text += random_text(random, pieces, 8) + "\n";
    }
    const auto content = [&] {
      const std::string text = random_text(random, pieces, 4);
      return platform::strip_view(text).empty() ? std::string("note") : text;
    };
    const std::size_t accepted =
        inject_randomly(extension_of(row.language), texts, content,
                        [&](const std::string& before, const std::string& after) {
                          EXPECT_EQ(CodeReader::code_of_text(row.language, after),
                                    CodeReader::code_of_text(row.language, before))
                              << row.language << "\n--- before\n"
                              << before << "--- after\n"
                              << after << "---";
                        });
    EXPECT_GT(accepted, static_cast<std::size_t>(files * kLines / 10)) << row.language;
  }
}

}  // namespace
}  // namespace zerv::remark_planter
