/*
 * Tests how definition names are pulled from source files: the pattern group chosen by file
 * suffix, file reading with invalid bytes, bare CR line ends, missing paths and directories, and a
 * match limit that stops runaway backtracking while keeping the names already found.
 * plain_definitions rebuilds the expected names from each DefinitionGroup's own two patterns,
 * using a plain find-all, the keyword filter, de-duplication and the MAX_DEFINITIONS_PER_FILE cap.
 * Crafted and seeded random texts are then run through definitions_in_text for every group and
 * compared with that reference. A last test ties each group suffix to a language that
 * RemarkHarvest accepts.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <string>
#include <vector>

#include "brief/brief_forge.h"
#include "platform/regex.h"
#include "support/fixtures.h"

namespace zerv::brief_forge {
namespace {

using Names = std::vector<std::string>;

// Joins `times` copies of `piece`; a count of zero or less gives an empty string.
std::string repeated(const std::string& piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

// Each case is written under its own file name, so the suffix picks the group. Upper-case suffixes
// such as UPPER.PY and w.TSX still match, and a .rb file yields nothing.
TEST(Definitions, PatternsByLanguage) {
  struct Case {
    const char* name;
    std::string text;
    Names expected;
  };
  // Twenty-five classes and then a function: only C0 to C19 are expected, so `late` falls past the
  // per-file cap.
  std::string many_classes;
  for (int i = 0; i < 25; ++i) many_classes += "class C" + std::to_string(i) + ":\n    pass\n";
  many_classes += "def late():\n    pass\n";
  Names first_twenty;
  for (int i = 0; i < 20; ++i) first_twenty.push_back("C" + std::to_string(i));

  // Edge cases among the expectations: the byte-order mark before "class" leaves that line
  // unmatched, a name found twice is kept once, a JavaScript comment still yields "Foo", and
  // Java's "else if (" yields "if" because no keyword filter drops it there.
  const Case cases[] = {
      {"a.py",
       "class Foo:\n    def bar(self):\n        pass\n\ndef baz():\n    pass\n",
       {"Foo", "bar", "baz"}},
      {"bom.py",
       "\xEF\xBB\xBF"
       "class A:\n    pass\n",
       {}},
      {"UPPER.PY", "def shout():\n    pass\n", {"shout"}},
      {"same.py", "class Thing:\n    pass\ndef Thing():\n    pass\n", {"Thing"}},
      {"many.py", many_classes, first_twenty},
      {"app.js",
       "class App {}\nconst handler = async (e) => {};\nfunction init() {}\nvar x = 5;\n"
       "let f = function() {};\n",
       {"App", "handler", "init", "f"}},
      {"c.js", "// subclass Foo of the base\n", {"Foo"}},
      {"w.TSX", "interface Props {}\nexport function Widget() {}\n", {"Props", "Widget"}},
      {"m.c",
       "int main(void) {\n  if (x) {\n    return foo(1);\n  }\n}\nstatic void setup(int a);\n",
       {"main", "foo", "setup"}},
      {"A.java",
       "class A {\n  void run() {\n    if (a) {\n    } else if (b) {\n    }\n  }\n}\n",
       {"A", "run", "if"}},
      {"A.cs",
       "class A {\n  public void Run() {\n    return Foo(x);\n  }\n}\n",
       {"A", "Run", "Foo"}},
      {"s.go",
       "type Server struct {}\nfunc (s *Server) Start() error {}\nfunc main() {}\n",
       {"Server", "Start", "main"}},
      {"c.rs",
       "struct Cfg {}\nimpl Cfg {\n    fn new() -> Self {}\n    fn get<T>(&self) {}\n}\n",
       {"Cfg", "new", "get"}},
      {"p.php", "<?php\ntrait Loud {}\nfunction shout ($x) {}\n", {"Loud", "shout"}},
      {"x.rb", "class Ruby\n  def go\n  end\nend\n", {}},
      // Unicode letters are word characters.
      {"u.py", "class Ünïcode:\n    pass\ndef 名前():\n    pass\n", {"Ünïcode", "名前"}},
  };
  testing::TempDir dir;
  for (const Case& c : cases) {
    const fs::path file = dir.write(c.name, c.text);
    EXPECT_EQ(BriefForge::_extract_definitions_from_file(file), c.expected) << c.name;
  }
}

// Both cases read the file from disk, so they cover the decoding step that definitions_in_text
// skips.
TEST(Definitions, FileReadingDropsInvalidBytesAndTranslatesLineEnds) {
  testing::TempDir dir;
  // The invalid byte inside the name is dropped, so the halves join.
  EXPECT_EQ(BriefForge::_extract_definitions_from_file(dir.write("a.py", "class Ha\xffLf:\n")),
            Names{"HaLf"});
  // A lone CR ends a line for "^".
  EXPECT_EQ(BriefForge::_extract_definitions_from_file(dir.write("b.py", "x = 1\rdef after():\r")),
            Names{"after"});
  // A path that does not exist and a directory named like a .py file both give an empty list, with
  // no error.
  EXPECT_EQ(BriefForge::_extract_definitions_from_file(dir.path() / "missing.py"), Names{});
  std::filesystem::create_directory(dir.path() / "folder.py");
  EXPECT_EQ(BriefForge::_extract_definitions_from_file(dir.path() / "folder.py"), Names{});
}

TEST(Definitions, BacktrackingPatternsStopAndKeepWhatTheyFound) {
  // Long runs of blanks make the Java and C function patterns backtrack for ages; the match
  // limit ends them on this text, and the names found before remain.
  const std::string java =
      "class Big {\n  public void first() {\n  }\n" + repeated(std::string(3000, ' ') + "x\n", 40);
  // definitions_in_text takes the suffix directly, so this text never has to be written to disk.
  const Names java_names = definitions_in_text(java, ".java");
  // ASSERT rather than EXPECT, so the indexing below never runs on a shorter list.
  ASSERT_GE(java_names.size(), 2u);
  EXPECT_EQ(java_names[0], "Big");
  EXPECT_EQ(java_names[1], "first");

  // Only "S" is required. `f` is left unchecked, so the test passes whether or not the function
  // pattern reached it before the limit.
  const std::string c =
      "struct S {};\nint f(void) {}\n" + repeated("a " + std::string(2000, ' '), 60);
  const Names c_names = definitions_in_text(c, ".c");
  ASSERT_GE(c_names.size(), 1u);
  EXPECT_EQ(c_names[0], "S");
}

// What the documented rules give for `text`: every match of the group's two patterns as
// written, by a plain find-all, then the keyword filter, de-duplication and the cap.
Names plain_definitions(const DefinitionGroup& group, const std::string& text) {
  // Uses the group's own multiline setting, so "^" anchors at line starts exactly where the real
  // extractor's does.
  const unsigned flags = group.multiline ? platform::kRegexMultiline : platform::kRegexNone;
  std::vector<std::string> found;
  // All type matches are collected before any function match, so in this reference every type name
  // comes ahead of every function name.
  platform::Regex(group.type_pattern, flags)
      .for_each_match(text, [&](const platform::RegexMatch& m) { found.emplace_back(m.group(1)); });
  platform::Regex(group.function_pattern, flags)
      .for_each_match(text, [&](const platform::RegexMatch& m) {
        std::string name(m.group(1));
        // Patterns with two alternatives leave group 1 empty when the second alternative matched;
        // the name is then in group 2, if the pattern has one.
        if (name.empty() && m.size() > 2) name = m.group(2);
        const auto& keywords = definition_keywords;
        // The keyword list applies only to function matches, and only in groups that set
        // drop_keywords.
        if (group.drop_keywords &&
            std::find(std::begin(keywords), std::end(keywords), name) != std::end(keywords))
          return;
        found.push_back(name);
      });
  Names names;
  for (const std::string& name : found) {
    // The cap is checked before the empty and duplicate checks. With a cap of 20 and 25 distinct
    // names, the loop stops once 20 have been kept.
    if (names.size() == MAX_DEFINITIONS_PER_FILE) break;
    if (!name.empty() && std::find(names.begin(), names.end(), name) == names.end())
      names.push_back(name);
  }
  return names;
}

TEST(Definitions, SameNamesAsThePlainPatternsFind) {
  // Texts on which a plain find-all rescans far ahead at every try, and random mixes of the
  // pieces the patterns are made of.
  const std::string crafted[] = {
      repeated("func (", 2000) + "x(",
      repeated("func (", 500) + ") x(" + repeated("func (", 500) + "a) b(",
      repeated("const x = (", 800) + ") => 1",
      repeated("const x = (", 300) + ")=>" + repeated("let y = async (", 300) + "a)\n=>",
      repeated("int f(", 1000) + ");",
      repeated("int f(", 300) + ") {" + repeated("a b(", 300) + ") ; c d(x)\n{",
      repeated("static void g(int a, ", 200) + ") {}",
      repeated("the quick brown fox ", 300) + "jumps(over) {",
      repeated(" ", 3000) + "int main(void) {\n" + repeated("  ", 500) + "x y(z);",
      repeated("public void run(", 400) + ") {",
      repeated("  internal static Foo Bar(", 400) + ")",
      "fn main() {}\nfn get<T>(x: T) -> T {}\nstruct S;\n",
      "def f():\n  class C:\n    def g(self): pass\n",
      "// \u6ce8\u91ca\u3002int \u540d\u524d(void);\n\u00e9t\u00e9\u2014int f\u00e9(x) {",
  };
  // A fixed seed gives the same 2000 random texts on every run, so a mismatch can be reproduced.
  std::mt19937 random(15);
  const std::vector<std::string> pieces = {
      " ",       "  ",     "\n",       "\t",        "(",      ")",        ")",
      "{",       "}",      ";",        "=",         "=>",     ",",        "a",
      "b2",      "name",   "<T>",      "[]",        "*",      "&",        "::",
      "func",    "const",  "let",      "var",       "async",  "function", "public",
      "private", "static", "internal", "class",     "struct", "if",       "return",
      "fn",      "def",    "type",     "interface", "enum",   "trait",    "\u00e9t\u00e9",
      "_x",      "\u00a0", "\u3002",   "\u2014"};
  std::vector<std::string> texts(std::begin(crafted), std::end(crafted));
  // More names than are kept, in the syntax of every group, repeated ones among them: the
  // search ends once it has enough, with the same names.
  std::string many_names, repeats_first;
  // Forty rounds of one name per syntax give far more names than the cap. repeats_first puts 40
  // copies of `same` and `S` in front, so the duplicates must be skipped before the cap fills.
  for (int i = 0; i < 40; ++i) {
    const std::string n = std::to_string(i);
    many_names += "struct T" + n + " {};\nint f" + n + "(void) {}\nclass C" + n + ":\n  def m" + n +
                  "(self): pass\nfunc g" + n + "() {}\nfn h" + n + "() {}\npublic void j" + n +
                  "() {\nfunction k" + n + "() {}\nconst v" + n + " = (a) => 1\n";
    repeats_first += "int same(void) {}\nstruct S {};\n";
  }
  texts.push_back(many_names);
  texts.push_back(repeats_first + many_names);
  // The first third of the names, followed by an unclosed "func (" run.
  texts.push_back(many_names.substr(0, many_names.size() / 3) + repeated("func (", 300));
  for (int i = 0; i < 2000; ++i) {
    std::string text;
    // Between 1 and 40 pieces, each picked uniformly.
    const std::size_t length = 1 + random() % 40;
    for (std::size_t j = 0; j < length; ++j) text += pieces[random() % pieces.size()];
    texts.push_back(std::move(text));
  }
  // Each text also behind a "(" that no ")" follows for long: the way of matching that
  // such texts need is then taken everywhere.
  const std::string far_open = "(" + std::string(1100, '.') + "\n";
  for (const DefinitionGroup& group : DEFINITION_PATTERNS) {
    for (const std::string& text : texts) {
      // Every text is checked both as it is and behind far_open.
      for (const std::string& variant : {text, far_open + text}) {
        // ASSERT stops at the first mismatch instead of reporting thousands. Each group is reached
        // through its first suffix.
        ASSERT_EQ(definitions_in_text(variant, group.suffixes[0]),
                  plain_definitions(group, variant))
            << group.suffixes[0] << " on " << variant.substr(0, 200);
      }
    }
  }
}

TEST(Definitions, EveryGroupSuffixIsASupportedExtension) {
  for (const DefinitionGroup& group : DEFINITION_PATTERNS) {
    for (std::string_view suffix : group.suffixes) {
      EXPECT_TRUE(RemarkHarvest::language_of_suffix(suffix)) << suffix;
    }
  }
  // Pins the number of groups at eight, so adding or removing a group means updating this test
  // too.
  EXPECT_EQ(DEFINITION_PATTERNS.size(), 8u);
}

}  // namespace
}  // namespace zerv::brief_forge
