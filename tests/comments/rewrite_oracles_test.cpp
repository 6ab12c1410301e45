// Random rewrites of comments in small programs of real shapes, judged by each language's
// own tools: every rewrite that goes in leaves what the tool reads as code as it was.
#include <gtest/gtest.h>

#include <cctype>
#include <functional>
#include <optional>
#include <random>
#include <string>
#include <vector>

#include "comments/injection_checks.h"
#include "comments/remark_planter.h"
#include "platform/process.h"
#include "platform/text.h"
#include "support/fixtures.h"
#include "support/outside_tool.h"

namespace zerv::remark_planter {
namespace {

using testing::TempDir;

// A language's compiler, interpreter or parser, run on files; what it prints for a file
// stands for the code it reads there, comments left out.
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
  // The files' extension when not the language's first one (".jsx", ".tsx").
  std::string extension = {};
  // The command that tells whether the tool runs; program[0] --version when empty.
  std::vector<std::string> probe = {};
  // Takes out of what the tool prints what moves with the comments (places in the file,
  // the text of doc comments).
  std::function<std::string(std::string_view)> tidy = nullptr;
  // A rewrite the tool itself reads wrongly (before, after): it is not judged.
  std::function<bool(const std::string&, const std::string&)> misread = nullptr;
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
  return oracle.tidy ? oracle.tidy(out) : out;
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

// Readers of the languages' own tools that print what the tool reads in each file.
const std::string kTools = std::string(ZERV_TEST_DATA) + "/../tools";

// The parser of TypeScript, from the npm package that tests/tools/js_reader pins.
const std::string kJsReaderDir = kTools + "/js_reader";
const std::vector<std::string> kJsReader = {"node", kJsReaderDir + "/read_tokens.js"};
const std::vector<std::string> kJsReaderProbe = {
    "node", "-e",
    "try { require('" + kJsReaderDir +
        "/node_modules/typescript') } catch (e) {"
        " console.error('the typescript package is missing: run npm ci in tests/tools/js_reader');"
        " process.exit(1) }"};

// rustc's syntax tree without places in the file, and doc comments without their text.
std::string rust_tree_tidied(std::string_view tree) {
  std::string out;
  bool doc = false;
  int doc_line = 0;
  for (const std::string& line : platform::split_lines_lf(tree)) {
    const std::string_view text = platform::strip_view(line);
    if (text.starts_with("span:") || text.starts_with("id: ")) continue;
    if (text == "kind: DocComment(") {
      doc = true;
      doc_line = 0;
    } else if (doc && ++doc_line == 2) {  // the comment's text, after its kind
      out += "<doc text>\n";
      doc = false;
      continue;
    }
    out += line + "\n";
  }
  return out;
}

// The pieces of the edits, between the bars.
std::vector<std::string> oracle_edits() {
  const std::string_view pieces =
      "a|b c| |\\|\"|'|*/|/*|//|#|--|?\?/|\\u000a|\\x|\\n|\\N{DASH}|\"\"\"|'''|--[[|]]|]==]|(*|*)|"
      "?>|<?php|{-|-}|coding: latin-1|{x}|\u00e9|\\d|)\"|r#\"|\"#|'a'|/|!|`|${|#{|%q(|<<EOF|EOF|"
      "=end|</div>|frozen_string_literal: false|-*- encoding: binary -*-|go:build|{|}|<|>";
  std::vector<std::string> out;
  for (std::size_t start = 0; start <= pieces.size();) {
    const std::size_t bar = std::min(pieces.find('|', start), pieces.size());
    out.emplace_back(pieces.substr(start, bar - start));
    start = bar + 1;
  }
  return out;
}

// Where the language's own tool runs, every rewrite of a random table of valid programs
// that goes in leaves what the tool reads as code as it was.
void check_with_oracle(Oracle oracle) {
  // The Debian package's interpreter: a version manager's shim in PATH costs a second a run.
  if (oracle.program[0] == "python3" && fs::exists("/usr/bin/python3")) {
    oracle.program[0] = "/usr/bin/python3";
  }
  if (oracle.probe.empty()) {
    oracle.probe = {oracle.program[0], oracle.program[0].starts_with("luac") ? "-v" : "--version"};
  }
  ZERV_SKIP_UNLESS_TOOL(oracle.probe);
  const std::string extension =
      oracle.extension.empty() ? extension_of(oracle.language) : oracle.extension;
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
  inject_randomly(extension, texts, content,
                  [&](const std::string& before, const std::string& after) {
                    changed.emplace_back(before, after);
                  });
  // Before and after under the same name, each in its own directory: some tools print it.
  TempDir before_dir;
  TempDir after_dir;
  std::vector<fs::path> befores;
  std::vector<fs::path> afters;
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
    if (oracle.misread && oracle.misread(changed[i].first, changed[i].second)) continue;
    ++checked;
    EXPECT_EQ(read_after[i], read_before[i]) << oracle.program[0] << "\n--- before\n"
                                             << changed[i].first << "--- after\n"
                                             << changed[i].second << "---";
  }
  EXPECT_GT(checked, 0) << oracle.program[0];
}

TEST(RewriteOracles, Python) {
  check_with_oracle(Oracle{
      .language = "python",
      .program = {"python3", kTools + "/python_tokens.py"},
      .templates = {"x = 1", "x = 1  # note", "s = 'a # b'", "s = \"\"\"doc\"\"\"",
                    "def f():\n    \"\"\"Doc.\"\"\"\n    return 1", "t = r\"\"\"raw \\d\"\"\"",
                    "u = b\"\"\"bytes\"\"\"", "y = (1 +  # c\n     2)", "z = 1 + \\\n    2",
                    "# comment", "", "# -*- coding: utf-8 -*-", "v = u'''text'''  # two",
                    "w = f\"\"\"{x}\"\"\"", "d = \"\"\"\n# data line\n\"\"\"",
                    "class C:\n    '''Doc # hash.'''  # after", "g = f'{x!r} # in'  # out",
                    "#!/usr/bin/env python3"},
      .files = 50,
      .batch = true});
}

TEST(RewriteOracles, Lua) {
  check_with_oracle(Oracle{
      .language = "lua",
      .program = {"luac5.4", "-p", "-l", "-l"},
      .templates = {"local x = 1", "local x = 1 -- note", "--[[ block\nprint(1)\n]]",
                    "--[==[ disabled\nos.exit(3)\n--]==]", "local s = [[ a -- b ]]",
                    "local t = \"a -- b\"", "x = 1 --[[ one ]] + 2", "print(\"ok\")", "-- plain",
                    "local u = [==[ a ]] -- b ]==] -- after", "---@param x number",
                    "local v = 'it\\'s -- q' -- tail", "--[[ one line ]] local w = 3"},
      .files = 50});
}

TEST(RewriteOracles, OCaml) {
  check_with_oracle(
      Oracle{.language = "ocaml",
             .program = {"ocamlc", "-stop-after", "parsing", "-dsource"},
             .templates = {"let x = 1", "let x = 1 (* one *)", "let s = \"a (* b\"",
                           "(* outer (* inner *) *)", "let c = '\"' (* quote *)", "(* \"*)\" *)",
                           "let y = 2 (* a *) + 3", "(* a\n   b *)", "let q = {|a (* b|} (* q *)",
                           "let r = {id|x *) y|id} (* r *)"},
             .files = 25,
             .from_stderr = true});
}

TEST(RewriteOracles, Php) {
  check_with_oracle(Oracle{
      .language = "php",
      .program = {"php", kTools + "/php_tokens.php"},
      .templates = {"$x = 1; // note", "$y = 2; # hash", "/* block */ $z = 3;", "$s = 'a // b';",
                    "$t = \"?> x\";", "/* multi\n   line */", "echo 1; // end",
                    "$h = <<<EOT\n# not a comment $x\n// nor this\nEOT;",
                    "$n = <<<'NOW'\n# raw // text\nNOW;", "/** Doc. */\nfunction f() {}",
                    "#[Attr] // attribute\nclass A {}", "$r = preg_match('/#x\\/\\//', $s); // re"},
      .files = 50,
      .batch = true});
}

TEST(RewriteOracles, GccIso) {
  check_with_oracle(Oracle{
      .language = "c",
      .program = {"gcc", "-std=c11", "-E", "-P", "-x", "c"},
      .templates = {"int a = 1; // note", "int b = 2; /* block */", "/* multi\n   line */",
                    "const char *s = \"http://x\";", "int d; // trailing ?\?/\nint e;",
                    "int f; // back \\\nint g;", "int h = /* in */ 3;", "int k; /**/// odd",
                    "#define X 1 // def", "/// Doxygen doc.\nint m(void);", "char c = '\"'; // q"},
      .files = 25,
      .squeeze = true});
}

TEST(RewriteOracles, GccGnu) {
  check_with_oracle(Oracle{.language = "c",
                           .program = {"gcc", "-std=gnu11", "-E", "-P", "-x", "c"},
                           .templates = {"int a = 1; // note", "int d; // trailing ?\?/\nint e;",
                                         "int k; /**/// odd", "/* a\n//*/\nint y;"},
                           .files = 25,
                           .squeeze = true});
}

TEST(RewriteOracles, GccCpp) {
  check_with_oracle(
      Oracle{.language = "cpp",
             .program = {"g++", "-std=c++20", "-E", "-P", "-x", "c++"},
             .templates = {"auto s = R\"(a // b)\"; // raw", "int n = 1'000; // big",
                           "auto t = R\"x(a )\" // b)x\"; // delimited", "/// Doxygen.\nint f();",
                           "struct S { int x; //!< member\n};", "char c = '/'; // slash",
                           "/* block */ int y = 2;", "int z = 1; /* a */ // b"},
             .files = 25,
             .squeeze = true});
}

TEST(RewriteOracles, Rust) {
  check_with_oracle(Oracle{
      .language = "rust",
      .program = {"rustc", "--edition", "2021", "--crate-type", "lib", "--emit=mir", "-o", "-"},
      .templates = {"const _: i32 = 1; // note", "/* outer\n   /* inner */\n   // note\n*/",
                    "const _: &str = \"a // b\";", "const _: &str = r#\"a /* b\"#;",
                    "const _: &'static str = \"x\"; // lifetime", "const _: char = '\"'; // q",
                    "const _: i32 = /* in */ 2;"},
      .files = 6});
}

// rustc's own syntax tree shows doc comments as such: a rewrite keeps them doc comments.
TEST(RewriteOracles, RustSyntaxTree) {
  check_with_oracle(Oracle{
      .language = "rust",
      .program = {"env", "RUSTC_BOOTSTRAP=1", "rustc", "--edition", "2021", "--crate-type", "lib",
                  "-Zunpretty=ast-tree"},
      .templates = {"/// Adds one.\npub fn f(x: i32) -> i32 { x + 1 }", "//! Inner doc.",
                    "const A: &str = \"a // b\"; // note", "const B: &str = r#\"a /* b\"#; // raw",
                    "/* outer /* inner */ still */ const C: i32 = 1;",
                    "/** Block doc. */\npub struct S;", "const D: char = '\"'; // q",
                    "fn g<'a>(x: &'a str) -> &'a str { x } // lifetime", "// plain",
                    "/// Doc with `code` and // slashes.\nconst E: u8 = b'/'; // byte"},
      .files = 30,
      .probe = {"env", "RUSTC_BOOTSTRAP=1", "rustc", "-Zunpretty=ast-tree", "-", "--crate-type",
                "lib"},
      .tidy = rust_tree_tidied});
}

TEST(RewriteOracles, Ruby) {
  check_with_oracle(Oracle{
      .language = "ruby",
      .program = {"ruby", kTools + "/ruby_tokens.rb"},
      .templates = {"x = 1 # note", "K = /\\A[!#$%]+\\z/ # chars", "z = %q(# not comment)",
                    "w = %w[it's] # words", "s = <<~EOS\n  --#{x}\n  background:#eee # not\nEOS",
                    "t = <<-'RAW'\n  # raw #{nope}\n  RAW", "=begin\ndoc # x\n=end",
                    "r = %r{a#b}i # re", "h = { 'a' => \"#{x} # in\" } # hash",
                    "y = x ? 'a' : \"b#\" # tern", "def f(a) = a * 2 # endless", "# plain comment",
                    "p(x / 2) # div", "# frozen_string_literal: true", "# -*- encoding: utf-8 -*-",
                    "q = ?# # char"},
      .files = 50,
      .batch = true});
}

// shfmt continues a comment that ends in a backslash onto the next line; the shell does not.
bool comment_ends_in_backslash_anew(const std::string& before, const std::string& after) {
  const std::vector<std::string> old_lines = platform::split_lines_lf(before);
  const std::vector<std::string> new_lines = platform::split_lines_lf(after);
  for (std::size_t i = 0; i < new_lines.size() && i < old_lines.size(); ++i) {
    const std::string& line = new_lines[i];
    if (line != old_lines[i] && line.ends_with("\\") && line.find('#') != std::string::npos) {
      return true;
    }
  }
  return false;
}

TEST(RewriteOracles, Shell) {
  check_with_oracle(Oracle{
      .language = "shell",
      .program = {"shfmt", "-mn"},
      .templates = {"x=${y#pre} # strip", "n=${#arr[@]} # count",
                    "cat <<EOF\n# inside heredoc\nline $x # kept\nEOF",
                    "cat <<'EOF'\n# quoted # heredoc\nEOF", "cat <<-EOF\n\t# tabbed\n\tEOF",
                    "echo a#b # word", "echo \"# in quotes\" # after",
                    "case $x in a) echo 1 ;; # first\nesac", "f() { echo $1; } # func", "# plain",
                    "arr=(a b # in array\n c)", "v=$((1 + 2)) # arith", "echo 'it''s' # q",
                    "[[ $x =~ ^#+$ ]] && echo ok # regex", "#!/bin/bash"},
      .files = 50,
      .misread = comment_ends_in_backslash_anew});
}

const std::vector<std::string> kScriptTemplates = {
    "x.replace(/^file:\\/\\//, ''); // strip",
    "x.replace(/#|\\/\\//g, ''); // tail",
    "y = x ? /'/ : z; // q",
    "if (/\"/.test(s)) f(); // dq",
    "const t = `a ${b /* in */} // c`; // tmpl",
    "const u = 'http://x'; // url",
    "/* block */ let v = 1;",
    "/** Doc. */\nfunction g() {}",
    "w = a / b / c; // div",
    "// plain",
    "const r = String.raw`\\d // raw`;",
    "const re = /[/]\\/*/; // slash class",
};

void check_scripts(const std::string& language, const std::string& extension,
                   std::vector<std::string> more) {
  std::vector<std::string> templates = kScriptTemplates;
  templates.insert(templates.end(), more.begin(), more.end());
  check_with_oracle(Oracle{.language = language,
                           .program = kJsReader,
                           .templates = templates,
                           .files = 40,
                           .batch = true,
                           .extension = extension,
                           .probe = kJsReaderProbe});
}

const std::vector<std::string> kJsxTemplates = {
    "const a = <div>// jsx text</div>; // tail",
    "const b = <p title=\"// attr\">{/* in */ x}</p>;",
    "const c = <>\n  # hash text {x} // more\n</>;",
};
const std::vector<std::string> kTypeTemplates = {
    "/// <reference path=\"x.d.ts\" />",
    "let n: number = 1; // typed",
    "type T = { a: string }; // shape",
    "// @ts-ignore\nlet m = 2;",
};

TEST(RewriteOracles, JavaScript) { check_scripts("javascript", ".js", {}); }
TEST(RewriteOracles, Jsx) { check_scripts("javascript", ".jsx", kJsxTemplates); }
TEST(RewriteOracles, TypeScript) { check_scripts("typescript", ".ts", kTypeTemplates); }
TEST(RewriteOracles, Tsx) {
  std::vector<std::string> more = kTypeTemplates;
  more.insert(more.end(), kJsxTemplates.begin(), kJsxTemplates.end());
  check_scripts("typescript", ".tsx", more);
}

}  // namespace
}  // namespace zerv::remark_planter
