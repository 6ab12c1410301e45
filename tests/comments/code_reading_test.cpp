#include "comments/code_reading.h"

#include <gtest/gtest.h>

#include <map>
#include <random>
#include <set>
#include <string>
#include <vector>

#include "comments/grammar_guard.h"
#include "comments/line_rewrite.h"
#include "comments/remark_planter.h"
#include "platform/process.h"
#include "platform/text.h"
#include "support/fixtures.h"
#include "support/outside_tool.h"

namespace zerv::remark_planter {
namespace {

using testing::TempDir;

// Injects one entry into `file` holding `before`; returns the file's bytes after and the
// errors of the run.
std::pair<std::string, std::vector<std::string>> inject_one(const TempDir& dir,
                                                            const std::string& file,
                                                            const std::string& before,
                                                            const std::string& line,
                                                            const std::string& content) {
  dir.write(file, before);
  const Json record = {{"file", file},
                       {"comments", Json::array({{{"line", line}, {"content", content}}})}};
  const InjectionStats stats = RemarkPlanter().inject_comments({record}, dir.path());
  return {dir.read(file), stats.errors};
}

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

// Comments whose rewrite would reach into code: the marker of one comment taking part of
// another's delimiter, line continuations in every form, Java's Unicode escapes.
TEST(RewriteRules, NoRewriteChangesTheCodeOfCFamilyLines) {
  const RewriteCase cases[] = {
      {"C: \"//*/\" closes the block of the line before", "t.c", "/* a\n//*/\nint y;\n", "2",
       "*/ int z;", "", kOverlap},
      {"C: \"/**///\" with an edit opening a block", "t.c", "int a; /**///\nint b;\n", "1",
       "x /* y", "", kOverlap},
      {"Java: \"//*/\"", "A.java", "/* a\n//*/\nclass A {}\n", "2", "*/ int z;", "", kOverlap},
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
       "reads"},
      {"an encoding declaration on line 1", "a.py", "# note\nx = 1\n", "1", "coding=latin-1", "",
       "line 1: the edit would make it a directive that a compiler, interpreter or build tool "
       "reads"},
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
      {"Lua: a one-line long comment", "a.lua", "x = 1 --[==[ a ]==]\n", "1", "b", "x = 1 -- b\n",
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

// A file name of each language that injection writes.
const std::map<std::string_view, std::string> kExtensions = {
    {"python", ".py"},   {"javascript", ".js"}, {"typescript", ".ts"}, {"java", ".java"},
    {"c", ".c"},         {"cpp", ".cpp"},       {"csharp", ".cs"},     {"php", ".php"},
    {"go", ".go"},       {"rust", ".rs"},       {"swift", ".swift"},   {"kotlin", ".kotlin"},
    {"scala", ".scala"}, {"ruby", ".rb"},       {"shell", ".sh"},      {"sql", ".sql"},
    {"dart", ".dart"},   {"lua", ".lua"},       {"haskell", ".hs"},    {"elixir", ".ex"},
    {"erlang", ".erl"},  {"lisp", ".lsp"},      {"scheme", ".scm"},    {"racket", ".rkt"},
    {"julia", ".jl"},    {"matlab", ".m"},      {"nim", ".nim"},       {"zig", ".zig"},
    {"odin", ".odin"},   {"vlang", ".v"},       {"elm", ".elm"},       {"purescript", ".purs"},
    {"idris", ".idr"},   {"agda", ".agda"},     {"prolog", ".pt"},     {"ocaml", ".ml"},
    {"fsharp", ".fs"},
};

std::string random_text(std::mt19937& random, const std::vector<std::string>& pieces,
                        unsigned most) {
  std::string out;
  const unsigned count = random() % (most + 1);
  for (unsigned i = 0; i < count; ++i) out += pieces[random() % pieces.size()];
  return out;
}

// An entry for every line of each text, its content from `content()`, all injected in one
// run. Calls `check(before, after)` for each file that changed and returns the number of
// entries that went in.
template <typename Content, typename Check>
std::size_t inject_randomly(std::string_view language, const std::vector<std::string>& texts,
                            Content content, Check check) {
  TempDir dir;
  const std::string extension = kExtensions.at(language);
  std::vector<Json> records;
  for (std::size_t f = 0; f < texts.size(); ++f) {
    const std::string name = "f" + std::to_string(f) + extension;
    dir.write(name, texts[f]);
    Json entries = Json::array();
    const auto lines = std::count(texts[f].begin(), texts[f].end(), '\n');
    for (long line = 1; line <= lines; ++line) {
      entries.push_back({{"line", std::to_string(line)}, {"content", content()}});
    }
    records.push_back({{"file", name}, {"comments", entries}});
  }
  const InjectionStats stats = RemarkPlanter().inject_comments(records, dir.path());
  for (std::size_t f = 0; f < texts.size(); ++f) {
    const std::string after = dir.read("f" + std::to_string(f) + extension);
    if (after != texts[f]) check(texts[f], after);
  }
  return stats.comments_injected;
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
    if (grammar_language_for(row.language, kExtensions.at(row.language))) continue;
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
    const std::size_t accepted = inject_randomly(
        row.language, texts, content, [&](const std::string& before, const std::string& after) {
          EXPECT_EQ(CodeReader::code_of_text(row.language, after),
                    CodeReader::code_of_text(row.language, before))
              << row.language << "\n--- before\n"
              << before << "--- after\n"
              << after << "---";
        });
    EXPECT_GT(accepted, static_cast<std::size_t>(files * kLines / 10)) << row.language;
  }
}

// A language's compiler or interpreter, run on files; what it prints for a file stands for
// the code it reads there, comments left out.
struct Oracle {
  std::string language;
  std::vector<std::string> program;    // run with the files' paths appended
  std::vector<std::string> templates;  // lines of valid code with comments of every form
  int files;                           // how many random files to try
  bool from_stderr = false;            // the tool prints to its standard error
  // Blanks and line ends count as one blank (a preprocessor keeps a comment's lines).
  bool squeeze = false;
  // The program reads any number of files in one run and ends what it prints for each with
  // a line "=== END" (or "=== ERROR" for a file it refuses).
  bool batch = false;
};

// What the tool prints for `output`, with run-to-run addresses masked.
std::string normalised(const Oracle& oracle, std::string_view output) {
  std::string out;
  for (std::size_t i = 0; i < output.size(); ++i) {
    if (output.compare(i, 2, "0x") == 0) {
      out += "0x";
      i += 2;
      while (i < output.size() && std::isxdigit(static_cast<unsigned char>(output[i]))) ++i;
      --i;
      continue;
    }
    const bool blank = output[i] == ' ' || output[i] == '\n' || output[i] == '\t';
    if (!oracle.squeeze || !blank) {
      out += output[i];
    } else if (!out.empty() && out.back() != ' ') {
      out += ' ';
    }
  }
  return out;
}

// What the tool reads in each file, or nothing for a file it refuses.
std::vector<std::optional<std::string>> read_by_oracle(const Oracle& oracle,
                                                       const std::vector<fs::path>& files) {
  std::vector<std::optional<std::string>> out;
  const auto run = [&](const std::vector<fs::path>& some) {
    std::vector<std::string> argv = oracle.program;
    for (const fs::path& file : some) argv.push_back(file.filename().string());
    const platform::ProcessResult result = platform::run_process(argv);
    return std::pair{result.exit_code, oracle.from_stderr ? result.err : result.out};
  };
  if (!oracle.batch) {
    for (const fs::path& file : files) {
      const auto [status, printed] = run({file});
      out.push_back(status == 0 ? std::optional(normalised(oracle, printed)) : std::nullopt);
    }
    return out;
  }
  const std::string printed = run(files).second;
  std::size_t start = 0;
  for (std::size_t i = 0; i < files.size(); ++i) {
    const std::size_t end = printed.find("=== ", start);
    if (end == std::string::npos) {
      out.emplace_back();
      continue;
    }
    const bool refused = printed.compare(end, 9, "=== ERROR") == 0;
    out.push_back(refused ? std::nullopt
                          : std::optional(normalised(oracle, printed.substr(start, end - start))));
    start = printed.find('\n', end) + 1;
  }
  return out;
}

const char* const kPythonReader = R"(
import io, sys, tokenize, warnings
warnings.simplefilter("error")
for name in sys.argv[1:]:
    try:
        data = open(name, "rb").read()
        compile(data, "f.py", "exec")
        print(tokenize.detect_encoding(io.BytesIO(data).readline)[0])
        for t in tokenize.tokenize(io.BytesIO(data).readline):
            if t.type in (tokenize.COMMENT, tokenize.NL):
                continue
            s = t.string
            if t.type == tokenize.STRING:
                body = s.lstrip("rRbBuUfF")
                if body[:3] in ('"""', "'''"):
                    s = s[: len(s) - len(body)] + body[:3]
            print(t.type, repr(s))
        print("=== END")
    except Exception:
        print("=== ERROR")
)";

const char* const kPhpReader = R"(
foreach (array_slice($argv, 1) as $name) {
  foreach (token_get_all(file_get_contents($name)) as $t) {
    if (!is_array($t)) { echo $t, "\n"; continue; }
    if (in_array($t[0], [T_COMMENT, T_DOC_COMMENT, T_WHITESPACE])) continue;
    if ($t[0] == T_OPEN_TAG) $t[1] = rtrim($t[1]);  // the blank after it is no code
    echo token_name($t[0]), " ", $t[1], "\n";
  }
  echo "=== END\n";
})";

// The pieces of the edits, between the bars.
std::vector<std::string> oracle_edits() {
  const std::string_view pieces =
      "a|b c| |\\|\"|'|*/|/*|//|#|--|?\?/|\\u000a|\\x|\\n|\\N{DASH}|\"\"\"|'''|--[[|]]|]==]|(*|*)|"
      "?>|<?php|{-|-}|coding: latin-1|{x}|\u00e9|\\d|)\"|r#\"|\"#|'a'";
  std::vector<std::string> out;
  for (std::size_t start = 0; start <= pieces.size();) {
    const std::size_t bar = std::min(pieces.find('|', start), pieces.size());
    out.emplace_back(pieces.substr(start, bar - start));
    start = bar + 1;
  }
  return out;
}

// Where the language's own tool is installed, every rewrite of a random table of valid
// programs that goes in leaves what the tool reads as code as it was.
void check_with_oracle(Oracle oracle) {
  // The Debian package's interpreter: a version manager's shim in PATH costs a second a run.
  if (oracle.program[0] == "python3" && fs::exists("/usr/bin/python3")) {
    oracle.program[0] = "/usr/bin/python3";
  }
  const std::string version_flag = oracle.program[0].starts_with("luac") ? "-v" : "--version";
  ZERV_SKIP_UNLESS_TOOL(oracle.program[0], version_flag);
  std::mt19937 random(7);
  std::vector<std::string> texts(oracle.files, oracle.language == "php" ? "<?php\n" : "");
  for (std::string& text : texts) {
    for (int l = 0; l < 6; ++l) text += oracle.templates[random() % oracle.templates.size()] + "\n";
  }
  const std::vector<std::string> edits = oracle_edits();
  const auto content = [&] {
    const std::string text = random_text(random, edits, 3);
    return platform::strip_view(text).empty() ? std::string("note") : text;
  };
  std::vector<std::pair<std::string, std::string>> changed;
  inject_randomly(oracle.language, texts, content,
                  [&](const std::string& before, const std::string& after) {
                    changed.emplace_back(before, after);
                  });
  // Before and after under the same name, each in its own directory: some tools print it.
  TempDir before_dir;
  TempDir after_dir;
  std::vector<fs::path> befores;
  std::vector<fs::path> afters;
  const std::string extension = kExtensions.at(oracle.language);
  for (std::size_t i = 0; i < changed.size(); ++i) {
    const std::string name = "t" + std::to_string(i) + extension;
    befores.push_back(before_dir.write(name, changed[i].first));
    afters.push_back(after_dir.write(name, changed[i].second));
  }
  std::vector<std::optional<std::string>> read_before;
  std::vector<std::optional<std::string>> read_after;
  {
    testing::ChangeDir in(before_dir.path());
    read_before = read_by_oracle(oracle, befores);
  }
  {
    testing::ChangeDir in(after_dir.path());
    read_after = read_by_oracle(oracle, afters);
  }
  int checked = 0;
  for (std::size_t i = 0; i < changed.size(); ++i) {
    if (!read_before[i]) continue;  // a combination of templates the tool refuses
    ++checked;
    EXPECT_EQ(read_after[i], read_before[i]) << oracle.program[0] << "\n--- before\n"
                                             << changed[i].first << "--- after\n"
                                             << changed[i].second << "---";
  }
  EXPECT_GT(checked, 0) << oracle.program[0];
}

TEST(RewriteOracles, Python) {
  check_with_oracle(
      Oracle{"python",
             {"python3", "-c", kPythonReader},
             {"x = 1", "x = 1  # note", "s = 'a # b'", "s = \"\"\"doc\"\"\"",
              "def f():\n    \"\"\"Doc.\"\"\"\n    return 1", "t = r\"\"\"raw \\d\"\"\"",
              "u = b\"\"\"bytes\"\"\"", "y = (1 +  # c\n     2)", "z = 1 + \\\n    2", "# comment",
              "", "# -*- coding: utf-8 -*-", "v = u'''text'''  # two"},
             50,
             false,
             false,
             true});
}

TEST(RewriteOracles, Lua) {
  check_with_oracle(
      Oracle{"lua",
             {"luac5.4", "-p", "-l", "-l"},
             {"local x = 1", "local x = 1 -- note", "--[[ block\nprint(1)\n]]",
              "--[==[ disabled\nos.exit(3)\n--]==]", "local s = [[ a -- b ]]",
              "local t = \"a -- b\"", "x = 1 --[[ one ]] + 2", "print(\"ok\")", "-- plain"},
             50});
}

TEST(RewriteOracles, OCaml) {
  check_with_oracle(
      Oracle{"ocaml",
             {"ocamlc", "-stop-after", "parsing", "-dsource"},
             {"let x = 1", "let x = 1 (* one *)", "let s = \"a (* b\"", "(* outer (* inner *) *)",
              "let c = '\"' (* quote *)", "(* \"*)\" *)", "let y = 2 (* a *) + 3", "(* a\n   b *)"},
             25,
             true});
}

TEST(RewriteOracles, Php) {
  check_with_oracle(
      Oracle{"php",
             {"php", "-r", kPhpReader},
             {"$x = 1; // note", "$y = 2; # hash", "/* block */ $z = 3;", "$s = 'a // b';",
              "$t = \"?> x\";", "/* multi\n   line */", "echo 1; // end"},
             50,
             false,
             false,
             true});
}

TEST(RewriteOracles, GccIso) {
  check_with_oracle(
      Oracle{"c",
             {"gcc", "-std=c11", "-E", "-P", "-x", "c"},
             {"int a = 1; // note", "int b = 2; /* block */", "/* multi\n   line */",
              "const char *s = \"http://x\";", "int d; // trailing ?\?/\nint e;",
              "int f; // back \\\nint g;", "int h = /* in */ 3;", "int k; /**/// odd"},
             25,
             false,
             true});
}

TEST(RewriteOracles, GccGnu) {
  check_with_oracle(Oracle{"c",
                           {"gcc", "-std=gnu11", "-E", "-P", "-x", "c"},
                           {"int a = 1; // note", "int d; // trailing ?\?/\nint e;",
                            "int k; /**/// odd", "/* a\n//*/\nint y;"},
                           25,
                           false,
                           true});
}

TEST(RewriteOracles, Rust) {
  check_with_oracle(
      Oracle{"rust",
             {"rustc", "--edition", "2021", "--crate-type", "lib", "--emit=mir", "-o", "-"},
             {"const _: i32 = 1; // note", "/* outer\n   /* inner */\n   // note\n*/",
              "const _: &str = \"a // b\";", "const _: &str = r#\"a /* b\"#;",
              "const _: &'static str = \"x\"; // lifetime", "const _: char = '\"'; // q",
              "const _: i32 = /* in */ 2;"},
             6});
}

}  // namespace
}  // namespace zerv::remark_planter
