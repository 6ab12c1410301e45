#include "comments/grammar_guard.h"

#include <fmt/format.h>
#include <gtest/gtest.h>
#include <pthread.h>

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "comments/comment_form.h"
#include "comments/grammar_memory.h"

namespace zerv::remark_planter {
namespace {

const GrammarLanguage& row_of(std::string_view language, std::string_view suffix) {
  const GrammarLanguage* row = grammar_language_for(language, suffix);
  if (row == nullptr) throw std::logic_error("no grammar for " + std::string(language));
  return *row;
}

// The bytes from the `occurrence`-th `marker` of `text` to the end of its line: the span that
// a line comment pattern replaces.
std::pair<std::size_t, std::size_t> span_from(std::string_view text, std::string_view marker,
                                              int occurrence = 0) {
  std::size_t at = text.find(marker);
  while (occurrence-- > 0) at = text.find(marker, at + 1);
  if (at == std::string_view::npos) throw std::logic_error("no marker");
  return {at, std::min(text.size(), text.find('\n', at))};
}

struct LookupCase {
  const char* name;
  std::string_view language;
  std::string_view suffix;
  std::string text;
  std::string marker;  // where the replaced text starts; it runs to the line's end
  int occurrence;
  std::optional<std::string> refusal;  // nothing: the edit may go in
};

// The replaced text must lie wholly inside one comment as the grammar reads the file; the
// refusal names what the grammar read there.
TEST(GrammarGuard, FindsTheCommentUnderTheReplacedText) {
  const LookupCase cases[] = {
      {"Ruby: a regular expression", "ruby", ".rb", "K = /\\A[!#$%]+\\z/\n", "#", 0,
       "line 1 is inside a regular expression"},
      {"Ruby: a %q string", "ruby", ".rb", "z = %q(# not comment)\n", "#", 0,
       "line 1 is inside a string"},
      {"Ruby: a heredoc line", "ruby", ".rb", "x = <<~CSS\n  background:#eee\nCSS\n", "#", 0,
       "line 2 is inside a heredoc"},
      {"Ruby: a comment after %w with a quote", "ruby", ".rb", "K = %w[it's]\nx = 1 # tail\n", "#",
       0, std::nullopt},
      {"shell: a heredoc body", "shell", ".sh", "cat <<EOF\n# inside heredoc\nEOF\n", "#", 0,
       "line 2 is inside a heredoc"},
      {"shell: a quoted heredoc body", "shell", ".sh", "cat <<'EOF'\n# inside\nEOF\n", "#", 0,
       "line 2 is inside a heredoc"},
      {"shell: the comment after ${#arr[@]}", "shell", ".sh", "n=${#arr[@]} # count\n", "#", 1,
       std::nullopt},
      {"shell: the comment after ${y#pre}", "shell", ".sh", "x=${y#pre} # strip\n", "# s", 0,
       std::nullopt},
      {"PHP: a heredoc", "php", ".php", "<?php\n$a = <<<EOT\n// not a comment\nEOT;\n", "//", 0,
       "line 3 is inside a heredoc"},
      {"PHP: a nowdoc", "php", ".php", "<?php\n$a = <<<'NOW'\n# no\nNOW;\n", "#", 0,
       "line 3 is inside a nowdoc"},
      {"JavaScript: a regular expression", "javascript", ".js", "x.replace(/^file:\\/\\//, '');\n",
       "//", 0, "line 1 is inside a regular expression"},
      {"JavaScript: the comment after a regular expression", "javascript", ".js",
       "x.replace(/#|\\/\\//g, ''); // tail\n", "// t", 0, std::nullopt},
      {"JavaScript: a comment after a quote in a regex", "javascript", ".js", "x ? /'/ : y; // q\n",
       "//", 0, std::nullopt},
      {"JavaScript: JSX text", "javascript", ".jsx", "const a = <div>// jsx text</div>;\n", "//", 0,
       "line 1 is inside JSX"},
      {"TSX: JSX text", "typescript", ".tsx", "const a = <div>// jsx text</div>;\n", "//", 0,
       "line 1 is inside JSX"},
      {"Python: a data string", "python", ".py", "x = \"\"\"\n# data\n\"\"\"\n", "#", 0,
       "line 2 is inside a string"},
      {"Python: an f-string", "python", ".py", "u = f\"\"\"{x}\"\"\"\n", "\"\"\"", 0,
       "line 1 is inside a string"},
      {"Python: a docstring", "python", ".py", "def f():\n    \"\"\"Doc.\"\"\"\n", "\"\"\"", 0,
       std::nullopt},
      {"Python: a class docstring after a comment", "python", ".py",
       "class A:\n    # c\n    \"\"\"Doc.\"\"\"\n", "\"\"\"", 0, std::nullopt},
      {"Python: a second string is data", "python", ".py",
       "def f():\n    \"\"\"Doc.\"\"\"\n    \"\"\"More.\"\"\"\n", "\"\"\"", 2,
       "line 3 is inside a string"},
      {"Rust: a raw string", "rust", ".rs", "let s = r#\"// no\"#;\n", "//", 0,
       "line 1 is inside a string"},
      {"C: a string", "c", ".c", "char *s = \"// no\";\n", "//", 0, "line 1 is inside a string"},
      // The C grammar reads a macro's body to the line's end, comments included.
      {"C: a comment inside a macro", "c", ".c", "#define X 1 // one\n", "//", 0,
       "line 1 is inside a preprocessor directive"},
      {"C: a comment after #endif", "c", ".c", "#ifdef A\nint a;\n#endif // A\n", "//", 0,
       std::nullopt},
      {"Go: a raw string", "go", ".go", "var s = `// no`\n", "//", 0, "line 1 is inside a string"},
      {"Lua: a long string", "lua", ".lua", "s = [[ a -- b ]]\n", "--", 0,
       "line 1 is inside a string"},
      {"a span that runs past the comment", "c", ".c", "int a; /* x */ int b;\n", "/*", 0,
       "line 1 holds a comment that ends before the text replaced does"},
  };
  for (const LookupCase& c : cases) {
    const GrammarGuard guard(row_of(c.language, c.suffix), c.text);
    const auto [start, end] = span_from(c.text, c.marker, c.occurrence);
    EXPECT_EQ(guard.refusal_for_comment(start, end, "new", "# new"), c.refusal) << c.name;
  }
}

// Where a comment is added at a line's end: never inside a literal that runs over it.
TEST(GrammarGuard, AddsCommentsOnlyOutsideLiterals) {
  const struct {
    const char* name;
    std::string_view language;
    std::string_view suffix;
    std::string text;
    std::size_t line_end;  // the byte where the comment is added
    std::optional<std::string> refusal;
  } cases[] = {
      {"shell: a heredoc line", "shell", ".sh", "cat <<EOF\nbody\nEOF\n", 14,
       "line 2 is inside a heredoc"},
      {"Python: a data string's line", "python", ".py", "x = \"\"\"\nabc\n\"\"\"\n", 11,
       "line 2 is inside a string"},
      {"JavaScript: a template string", "javascript", ".js", "x = `a\nb`;\n", 6,
       "line 1 is inside a template string"},
      {"C: inside a block comment", "c", ".c", "/* a\nb */\n", 4, std::nullopt},
      {"Ruby: after a statement", "ruby", ".rb", "x = 1\ny = 2\n", 5, std::nullopt},
      {"Python: an encoding declaration", "python", ".py", "x = 1\n", 5,
       "line 1: the comment would be a directive that a compiler, interpreter or build tool "
       "reads (\"# coding: latin-1\")"},
  };
  for (const auto& c : cases) {
    const GrammarGuard guard(row_of(c.language, c.suffix), c.text);
    const std::string written = c.name == std::string_view("Python: an encoding declaration")
                                    ? "# coding: latin-1"
                                    : "# note";
    EXPECT_EQ(guard.refusal_for_addition(c.line_end, written), c.refusal) << c.name;
  }
}

struct DirectiveCase {
  std::string_view language;
  std::string_view suffix;
  std::string text;
  std::string marker;
  bool directive;
};

// Comments that a compiler, interpreter or build tool reads are refused as directives; their
// look-alikes elsewhere are ordinary comments.
TEST(GrammarGuard, RefusesDirectives) {
  const DirectiveCase cases[] = {
      {"python", ".py", "#!/usr/bin/env python3\nx = 1\n", "#!", true},
      {"python", ".py", "# -*- coding: utf-8 -*-\nx = 1\n", "#", true},
      {"python", ".py", "a = 1\nb = 2\nc = 3  # coding: utf-8\n", "#", false},
      {"python", ".py", "x = []  # type: List[int]\n", "#", true},
      {"ruby", ".rb", "# frozen_string_literal: true\nx = 1\n", "#", true},
      {"ruby", ".rb", "# -*- encoding: binary -*-\n", "#", true},
      {"ruby", ".rb", "# warn_indent: true\n", "#", true},
      {"ruby", ".rb", "# an ordinary remark\n", "#", false},
      {"go", ".go", "//go:build linux\n\npackage main\n", "//", true},
      {"go", ".go", "// +build linux\n\npackage main\n", "//", true},
      {"go", ".go", "package main\n\n//go:noinline\nfunc f() {}\n", "//", true},
      {"go", ".go", "package main\n\n// #include <stdio.h>\nimport \"C\"\n", "//", true},
      {"go", ".go", "package main\n\n// plain\nimport \"fmt\"\n", "//", false},
      {"typescript", ".ts", "/// <reference path=\"a.d.ts\" />\nlet x = 1;\n", "///", true},
      {"typescript", ".ts", "// @ts-ignore\nlet x: number = \"a\";\n", "//", true},
      {"javascript", ".js", "//# sourceMappingURL=a.js.map\n", "//", true},
      {"typescript", ".ts", "/// A doc line.\nlet x = 1;\n", "///", false},
      {"shell", ".sh", "#!/bin/sh\necho hi\n", "#!", true},
      {"c", ".c", "switch (x) { case 1: f(); /* fallthrough */ case 2: g(); }\n", "/*", true},
      {"haskell", ".hs", "{-# LANGUAGE GADTs #-}\nmodule A where\n", "{-", false},
      {"swift", ".swift", "// swift-tools-version:5.9\nimport PackageDescription\n", "//", true},
      {"dart", ".dart", "// @dart=2.9\nvoid main() {}\n", "//", true},
      {"scala", ".scala", "//> using scala 3\nobject A\n", "//", true},
  };
  const std::string reason = " is a directive that ";
  for (const DirectiveCase& c : cases) {
    const GrammarGuard guard(row_of(c.language, c.suffix), c.text);
    auto [start, end] = span_from(c.text, c.marker);
    if (c.marker == "/*") end = c.text.find("*/", start) + 2;
    const auto refusal = guard.refusal_for_comment(start, end, "x", "// x");
    const bool refused_as_directive = refusal && refusal->find(reason) != std::string::npos;
    EXPECT_EQ(refused_as_directive, c.directive) << c.text << " -> " << refusal.value_or("-");
  }
}

// A rewrite that keeps the comment's form changes only its text; one that changes what the
// grammar reads outside comments, adds an error, or turns a doc comment into another is
// unsafe. Each edit is judged on its own, so the safe ones of a file still go in.
TEST(GrammarGuard, ComparesTheTokensOutsideComments) {
  const struct {
    const char* name;
    std::string_view language;
    std::string_view suffix;
    std::string text;
    std::vector<TextEdit> edits;
    std::vector<std::size_t> unsafe;
  } cases[] = {
      {"C: two comments reworded",
       "c",
       ".c",
       "int a; // one\nint b; /* two */\n",
       {{7, 13, "// uno"}, {21, 30, "/* dos */"}},
       {}},
      {"C: an edit that comments out code",
       "c",
       ".c",
       "int a; // one\nint b; /* two */\n",
       {{7, 13, "// uno"}, {14, 20, "// int b;"}},
       {1}},
      {"C: an edit that opens a block comment over the code after it",
       "c",
       ".c",
       "int a; // one\nint b; /* two */\nint c; // three\n",
       {{7, 13, "/* one"}, {38, 46, "// tres"}},
       {0}},
      {"Python: an edit that adds a parse error",
       "python",
       ".py",
       "x = 1  # a\ny = 2  # b\n",
       {{7, 10, "# c"}, {11, 21, "y = (  # b"}},
       {1}},
      {"Rust: a doc comment made plain",
       "rust",
       ".rs",
       "/// Adds one.\nfn f() {}\n",
       {{0, 13, "// / Adds one to x."}},
       {0}},
      {"Rust: a doc comment reworded",
       "rust",
       ".rs",
       "/// Adds one.\nfn f() {}\n",
       {{0, 13, "/// Adds one to x."}},
       {}},
      {"Rust: a plain comment made a doc comment",
       "rust",
       ".rs",
       "// note\nfn f() {}\n",
       {{0, 7, "/// note"}},
       {0}},
      {"OCaml: a quote left open in a comment",
       "ocaml",
       ".ml",
       "let x = 1 (* one *)\nlet y = 2\n",
       {{10, 19, "(* say \"hi *)"}},
       {0}},
      {"Ruby: a heredoc line rewritten",
       "ruby",
       ".rb",
       "x = <<~A\n  b\nA\n",
       {{9, 12, "  c"}},
       {0}},
  };
  for (const auto& c : cases) {
    const GrammarGuard guard(row_of(c.language, c.suffix), c.text);
    std::vector<std::size_t> unsafe;
    for (const auto& [index, reason] : guard.unsafe_edits(c.edits)) {
      unsafe.push_back(index);
      EXPECT_TRUE(reason.starts_with("line ")) << c.name << ": " << reason;
    }
    EXPECT_EQ(unsafe, c.unsafe) << c.name;
  }
}

// Refused edits cost a few reads of the file, not one each: of 256 edits of a Haskell file,
// every other one turns its comment into an operator ("-->"), and exactly those are refused.
TEST(GrammarGuard, RefusedEditsCostAFewReads) {
  std::string text;
  std::vector<TextEdit> edits;
  std::vector<std::size_t> expected;
  for (std::size_t i = 0; i < 256; ++i) {
    const std::string line = "x" + std::to_string(i) + " = " + std::to_string(i) + " --c" +
                             std::to_string(i) + " here\n";
    const std::size_t at = text.size() + line.find("--");
    text += line;
    const bool unsafe = i % 2 == 1;
    edits.push_back({at, text.size() - 1, unsafe ? "--> x" : "-- fine"});
    if (unsafe) expected.push_back(i);
  }
  for (const bool all_unsafe : {false, true}) {
    std::vector<TextEdit> tried = edits;
    std::vector<std::size_t> refused_expected = expected;
    if (all_unsafe) {
      refused_expected.clear();
      for (std::size_t i = 0; i < tried.size(); ++i) {
        tried[i].text = "--> x";
        refused_expected.push_back(i);
      }
    }
    const GrammarGuard guard(row_of("haskell", ".hs"), text);
    std::vector<std::size_t> refused;
    for (const auto& [index, reason] : guard.unsafe_edits(tried)) {
      refused.push_back(index);
      EXPECT_EQ(reason, "line " + std::to_string(index + 1) +
                            ": the rewrite would change what the grammar reads as code around it");
    }
    EXPECT_EQ(refused, refused_expected) << all_unsafe;
    EXPECT_LE(guard.reads_made(), 4u) << all_unsafe;
  }
}

// A file the grammar cannot read whole still gets the edits outside its error regions.
TEST(GrammarGuard, RefusesOnlyInsideErrorRegions) {
  const std::string text = "int a; // fine\nint b = ((( ; // broken\nint c; // fine too\n";
  const GrammarGuard guard(row_of("c", ".c"), text);
  auto [s1, e1] = span_from(text, "// fine");
  EXPECT_EQ(guard.refusal_for_comment(s1, e1, "x", "// x"), std::nullopt);
  auto [s3, e3] = span_from(text, "// fine too");
  EXPECT_EQ(guard.refusal_for_comment(s3, e3, "x", "// x"), std::nullopt);
  const std::vector<TextEdit> edits{{s1, e1, "// good"}, {s3, e3, "// good too"}};
  EXPECT_TRUE(guard.unsafe_edits(edits).empty());
}

// The grammar reads files of fewer than 4 GiB; a larger one is never read cut short: each of
// its edits is refused, and so is an edit that would make the rewritten file too large.
TEST(GrammarGuard, RefusesFilesTooLargeForTheGrammar) {
  const std::string text = "int a; // one\n";
  const std::string reason = "the file is too large for its grammar to read";
  const auto [start, end] = span_from(text, "// one");
  const std::vector<TextEdit> edits{{start, end, "// uno"}};

  const GrammarGuard too_large(row_of("c", ".c"), text, text.size() - 1);
  EXPECT_EQ(too_large.refusal_for_comment(start, end, "uno", "// uno"), reason);
  EXPECT_EQ(too_large.refusal_for_addition(5, "// a"), reason);
  EXPECT_EQ(too_large.unsafe_edits(edits),
            (std::vector<std::pair<std::size_t, std::string>>{{0, reason}}));

  const GrammarGuard fits(row_of("c", ".c"), text, text.size());
  EXPECT_EQ(fits.refusal_for_comment(start, end, "uno", "// uno"), std::nullopt);
  EXPECT_TRUE(fits.unsafe_edits(edits).empty());
  const std::vector<TextEdit> growing{{start, end, "// one and more"}};
  EXPECT_EQ(fits.unsafe_edits(growing),
            (std::vector<std::pair<std::size_t, std::string>>{{0, reason}}));
}

// A read that runs past the file's budget is cancelled, and every edit of the file is then
// refused with the budget in the reason: whether the first read or a re-read runs out. The
// clock is the test's own: it moves a second each time it is asked.
TEST(GrammarGuard, RefusesFilesItCannotReadWithinTheBudget) {
  // Enough statements for the runtime to ask about its progress a few times.
  std::string text = "int a; // one\n";
  for (int i = 0; i < 300; ++i) {
    text += "int b" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
  }
  const auto [start, end] = span_from(text, "// one");
  const std::vector<TextEdit> edits{{start, end, "// uno"}};
  using Clock = ReadBudget::Clock;
  int calls = 0;
  const auto stepping = [&] { return Clock::time_point{} + std::chrono::seconds(calls++); };
  const auto reason = [](double seconds) {
    return fmt::format("the grammar could not read the file in {:.1f} s", seconds);
  };
  // The first read and the walk over its tree ask the clock `asked` times.
  const int asked = [&] {
    const GrammarGuard probe(row_of("c", ".c"), text, kGrammarReadableBytes, nullptr,
                             {1e9, 0, stepping});
    return std::exchange(calls, 0);
  }();
  ASSERT_GT(asked, 3);

  // Out of time during the first read: nothing is read at all.
  {
    const GrammarGuard guard(row_of("c", ".c"), text, kGrammarReadableBytes, nullptr,
                             {1.5, 0, stepping});
    EXPECT_LT(calls, asked);
    EXPECT_EQ(guard.refusal_for_comment(start, end, "uno", "// uno"), reason(1.5));
    EXPECT_EQ(guard.refusal_for_addition(6, "// a"), reason(1.5));
    EXPECT_EQ(guard.unsafe_edits(edits),
              (std::vector<std::pair<std::size_t, std::string>>{{0, reason(1.5)}}));
  }
  // The first reading within the budget, which it leaves spent: the rewritten text is not
  // read.
  {
    calls = 0;
    const double seconds = asked - 1.5;
    const GrammarGuard guard(row_of("c", ".c"), text, kGrammarReadableBytes, nullptr,
                             {seconds, 0, stepping});
    EXPECT_EQ(guard.refusal_for_comment(start, end, "uno", "// uno"), std::nullopt);
    EXPECT_EQ(guard.unsafe_edits(edits),
              (std::vector<std::pair<std::size_t, std::string>>{{0, reason(seconds)}}));
    EXPECT_EQ(guard.reads_made(), 1u);
  }
  // The walks over the tree count too: a read that ends within the budget leaves the file
  // refused when the walk after it runs out. The last look at the clock that can stop them
  // is the walk's, with `asked` - 3 seconds spent (the read's last is well before: the text
  // is long enough for the walk to look in between).
  for (const auto& [spare, refused] : {std::pair{0.5, false}, std::pair{-0.5, true}}) {
    calls = 0;
    const double seconds = asked - 3 + spare;
    const GrammarGuard guard(row_of("c", ".c"), text, kGrammarReadableBytes, nullptr,
                             {seconds, 0, stepping});
    EXPECT_EQ(guard.refusal_for_comment(start, end, "uno", "// uno"),
              refused ? std::optional(reason(seconds)) : std::nullopt)
        << seconds;
    EXPECT_EQ(guard.reads_made(), 1u);
  }
  // Time spent between the reads does not count; the budget grows with the file's size.
  {
    Clock::time_point now{};
    ReadBudget budget{1, 0.002, [&] { return now; }};
    EXPECT_DOUBLE_EQ(budget.seconds_for(512 * 1024), 2.024);
    const GrammarGuard guard(row_of("c", ".c"), text, kGrammarReadableBytes, nullptr, budget);
    now += std::chrono::hours(1);
    EXPECT_TRUE(guard.unsafe_edits(edits).empty());
  }
}

// A read whose memory would pass the file's allowance is cancelled (or, when what the file
// already holds leaves no room for it, not begun), and every edit of the file is then
// refused with the allowance in the reason: whether the first read or a re-read passes it.
TEST(GrammarGuard, RefusesFilesItCannotReadWithinTheMemoryAllowance) {
  use_grammar_allocator();
  const auto lines = [](int count) {
    std::string text = "int a; // one\n";
    for (int i = 0; i < count; ++i) {
      text += "int b" + std::to_string(i) + " = " + std::to_string(i) + ";\n";
    }
    return text;
  };
  ReadBudget one_mib;
  one_mib.fixed_memory_bytes = std::size_t{1} << 20;
  one_mib.memory_bytes_per_byte = 0;
  const std::string reason = "the grammar could not read the file within 1 MiB";
  using Refusals = std::vector<std::pair<std::size_t, std::string>>;

  // The first read: 20,000 statements make a tree of several MiB.
  {
    const std::string text = lines(20'000);
    const auto [start, end] = span_from(text, "// one");
    const GrammarGuard guard(row_of("c", ".c"), text, kGrammarReadableBytes, nullptr, one_mib);
    EXPECT_EQ(guard.refusal_for_comment(start, end, "uno", "// uno"), reason);
    EXPECT_EQ(guard.refusal_for_addition(6, "// a"), reason);
    EXPECT_EQ(guard.unsafe_edits(std::vector<TextEdit>{{start, end, "// uno"}}),
              (Refusals{{0, reason}}));
  }
  // The re-read: the rewritten text alone, with a comment of 2 MiB, is past the allowance.
  // The same edit goes in within the allowance the file has by default.
  const std::string text = lines(300);
  const auto [start, end] = span_from(text, "// one");
  const std::vector<TextEdit> edits{{start, end, "// " + std::string(std::size_t{2} << 20, 'x')}};
  const GrammarGuard small(row_of("c", ".c"), text, kGrammarReadableBytes, nullptr, one_mib);
  EXPECT_EQ(small.refusal_for_comment(start, end, "uno", "// uno"), std::nullopt);
  EXPECT_EQ(small.unsafe_edits(edits), (Refusals{{0, reason}}));
  EXPECT_EQ(small.reads_made(), 1u);
  const GrammarGuard ample(row_of("c", ".c"), text);
  EXPECT_TRUE(ample.unsafe_edits(edits).empty());
  // Where the allowance leaves room for one tree but not for a re-read beside it, the
  // first tree gives way to its tokens and the edits are still judged: the safe one goes
  // in, the one that comments out code does not; the first tree is read again for what is
  // asked after. Some allowance between too little and ample does that.
  {
    const std::vector<TextEdit> two{{start, end, "// uno"}, {14, 26, "// int b0 = 0;"}};
    ASSERT_EQ(text.substr(14, 12), "int b0 = 0;\n");
    bool lean_seen = false;
    for (std::size_t allowance = 64 << 10; allowance < (std::size_t{16} << 20) && !lean_seen;
         allowance += allowance / 16) {
      ReadBudget budget;
      budget.fixed_memory_bytes = allowance;
      budget.memory_bytes_per_byte = 0;
      const GrammarGuard guard(row_of("c", ".c"), text, kGrammarReadableBytes, nullptr, budget);
      if (guard.refusal_for_comment(start, end, "uno", "// uno")) continue;
      const auto unsafe = guard.unsafe_edits(two);
      if (unsafe.size() == 2) continue;  // no room for the re-read
      ASSERT_EQ(unsafe.size(), 1u) << allowance;
      EXPECT_EQ(unsafe[0].first, 1u) << allowance;
      const std::size_t reads = guard.reads_made();
      EXPECT_EQ(guard.refusal_for_comment(start, end, "uno", "// uno"), std::nullopt);
      lean_seen = guard.reads_made() == reads + 1;
    }
    EXPECT_TRUE(lean_seen);
  }
  // The allowance grows with the file's size.
  EXPECT_EQ(ReadBudget{}.memory_for(std::size_t{1} << 20), std::size_t{72} << 20);
}

// A text the runtime reads with a parse stack as deep as the text is long ("$(" over and over
// in PHP) is read to its end without overflowing a stack, whatever stack the caller has: here
// a thread's of 256 KiB, which the runtime alone overflows on this text.
TEST(GrammarGuard, ReadsTextsThatNestTheParseDeeply) {
  std::string text = "<?php\n// first comment\n";
  for (int i = 0; i < 20'000; ++i) text += "$(";
  text += "\n// last comment\n";
  const auto [start, end] = span_from(text, "// first");
  const std::vector<TextEdit> edits{{start, end, "// first, edited"}};
  ReadBudget budget;
  budget.fixed_seconds = 3600;
  std::optional<std::string> refusal;
  std::vector<std::pair<std::size_t, std::string>> unsafe;
  pthread_attr_t attributes;
  pthread_attr_init(&attributes);
  pthread_attr_setstacksize(&attributes, 256 * 1024);
  struct Job {
    std::function<void()> work;
  } job{[&] {
    const GrammarGuard guard(row_of("php", ".php"), text, kGrammarReadableBytes, nullptr, budget);
    refusal = guard.refusal_for_comment(start, end, "first, edited", "// first, edited");
    unsafe = guard.unsafe_edits(edits);
  }};
  pthread_t thread;
  ASSERT_EQ(pthread_create(
                &thread, &attributes,
                [](void* job) -> void* {
                  static_cast<Job*>(job)->work();
                  return nullptr;
                },
                &job),
            0);
  pthread_attr_destroy(&attributes);
  pthread_join(thread, nullptr);
  EXPECT_EQ(refusal, "line 2 is inside a region the grammar cannot read");
}

// The comment is written as typed: its text, where the extraction took it from, gives way to
// the new text; the delimiter, its marker characters, the blanks and the closing delimiter stay.
TEST(CommentForm, WritesTheNewTextInPlaceOfTheOld) {
  const struct {
    const char* name;
    std::string line;
    CommentStyle style;
    std::string text;  // as the extraction shows it: what follows the delimiter, trimmed
    std::string written;
    std::optional<std::string> refusal;
  } cases[] = {
      {"Rust outer doc",
       "/// Adds one.",
       {"//", ""},
       "/ Adds one to x.",
       "/// Adds one to x.",
       std::nullopt},
      {"Rust inner doc",
       "//! Crate docs.",
       {"//", ""},
       "! New docs.",
       "//! New docs.",
       std::nullopt},
      {"doc marker dropped",
       "/// Adds one.",
       {"//", ""},
       "Adds one.",
       "",
       "the edit removes the comment's marker \"///\""},
      {"doc marker added", "// note", {"//", ""}, "/ note", "// / note", std::nullopt},
      {"no gap kept", "///x", {"//", ""}, "/y", "///y", std::nullopt},
      {"marker lengthened",
       "/// a",
       {"//", ""},
       "// b",
       "",
       "the edit adds marker characters to the comment's opening \"///\""},
      {"empty Rust doc", "///", {"//", ""}, "/ Adds one.", "/// Adds one.", std::nullopt},
      {"empty inner doc", "//!", {"//", ""}, "! Crate.", "//! Crate.", std::nullopt},
      {"empty doc of a hash", "##", {"#", ""}, "# Returns x", "## Returns x", std::nullopt},
      {"Python attribute doc",
       "#: The set of codes.",
       {"#", ""},
       ": The set of all codes.",
       "#: The set of all codes.",
       std::nullopt},
      {"no blank typed, none written", "#-x", {"#", ""}, "-y", "#-y", std::nullopt},
      {"Haskell haddock with a blank", "-- | Doc", {"--", ""}, "| New", "-- | New", std::nullopt},
      {"blanks after the text stay", "// a  ", {"//", ""}, "b", "// b  ", std::nullopt},
      {"one-star block", "/***/", {"/*", "*/"}, "* x", "/** x*/", std::nullopt},
      {"the blank after a doc marker dropped",
       "/** Doc. */",
       {"/*", "*/"},
       "*Doc.",
       "",
       "the edit removes the blank after the comment's marker \"/**\""},
      {"inner doc marker dropped",
       "//! Crate.",
       {"//", ""},
       "Crate.",
       "",
       "the edit removes the comment's marker \"//!\""},
      {"marker lengthened without a gap",
       "///a",
       {"//", ""},
       "//b",
       "",
       "the edit adds marker characters to the comment's opening \"///\""},
      {"Javadoc", "/** Doc. */", {"/*", "*/"}, "* New.", "/** New. */", std::nullopt},
      {"Javadoc star dropped",
       "/** Doc. */",
       {"/*", "*/"},
       "New.",
       "",
       "the edit removes the comment's marker \"/**\""},
      {"plain block gets a star",
       "/*a*/",
       {"/*", "*/"},
       "* b",
       "",
       "the edit adds marker characters to the comment's opening \"/*\""},
      {"R roxygen", "#' Title", {"#", ""}, "' New title", "#' New title", std::nullopt},
      {"Haskell haddock", "--| Doc", {"--", ""}, "| New", "--| New", std::nullopt},
      {"Lisp", ";;; Section", {";", ""}, ";; Part", ";;; Part", std::nullopt},
      {"two-blank gap", "#  indented", {"#", ""}, "moved", "#  moved", std::nullopt},
      {"a tab after a marker", "//!\tdoc", {"//", ""}, "! text", "//! text", std::nullopt},
      {"docstring quotes are no marker",
       "\"\"\"#Doc\"\"\"",
       {"\"\"\"", "\"\"\""},
       "New",
       "\"\"\"New\"\"\"",
       std::nullopt},
  };
  for (const auto& c : cases) {
    LineComment comment;
    comment.start = 0;
    comment.end = c.line.size();
    comment.text_start = c.style.open.size();
    comment.text_end = c.line.size() - c.style.close.size();
    const FormedComment formed = formed_comment(c.line, comment, c.style, c.text);
    EXPECT_EQ(formed.refusal, c.refusal) << c.name;
    if (!c.refusal) {
      EXPECT_EQ(formed.text, c.written) << c.name;
    }
  }
}

// Every row's grammar loads and reads a line of its own language's comments.
TEST(GrammarLanguages, EveryGrammarLoads) {
  for (const GrammarLanguage& row : grammar_languages()) {
    ASSERT_NE(row.grammar(), nullptr) << row.language;
    EXPECT_FALSE(row.comment_kinds.empty()) << row.language;
    const GrammarGuard guard(row, "");
    EXPECT_TRUE(guard.unsafe_edits({}).empty()) << row.language;
  }
}

// A `.h` header is read by the C grammar, and by the C++ one too where C cannot read it whole;
// one with a line only C++ has is read by the C++ grammar alone. C headers, with their guards
// for C++ readers and C++ words in comments or names, stay C.
TEST(GrammarLanguages, HeadersThatShowCppAreReadByTheCppGrammarAlone) {
  const struct {
    const char* text;
    bool cpp;
  } cases[] = {
      {"namespace detail {\nint f();\n}\n", true},
      {"int x;\n  namespace {\n", true},
      {"inline namespace v11 {\n", true},
      {"namespace outer::inner\n{\n", true},
      {"using namespace std;\n", true},
      {"\tnamespace fs = std::filesystem;\n", true},
      {"template <typename T>\nT id(T x);\n", true},
      {"int x;\r\ntemplate<class T> struct box;\r\n", true},
      {"#ifdef __cplusplus\nextern \"C\" {\n#endif\nint f(void);\n", false},
      {"int namespace_count;\nint templates;\nstruct template_args *t;\n", false},
      {"// namespace detail {\n/* template <typename T> */\n * using namespace std;\n", false},
      {"int f(void); namespace\n", false},
      {"my_namespace x {\n", false},
      {"template", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(shows_cpp(c.text), c.cpp) << c.text;
    const GrammarChoice choice = grammars_for("c", ".h", c.text);
    ASSERT_NE(choice.first, nullptr);
    EXPECT_EQ(choice.first->language, c.cpp ? "cpp" : "c") << c.text;
    EXPECT_EQ(choice.alternative == nullptr, c.cpp) << c.text;
  }
  // Other files keep their own grammar, whatever their text.
  const GrammarChoice in_c = grammars_for("c", ".c", "namespace detail {\n");
  EXPECT_EQ(in_c.first->language, "c");
  EXPECT_EQ(in_c.alternative, nullptr);
}

}  // namespace
}  // namespace zerv::remark_planter
