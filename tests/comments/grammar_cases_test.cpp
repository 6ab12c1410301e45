// Injection read by each language's grammar: byte tables of a file before, the entry put on
// one of its lines, and the file after or the refusal with what the grammar saw there.
#include <gtest/gtest.h>

#include <algorithm>
#include <span>
#include <string>
#include <vector>

#include "comments/injection_checks.h"
#include "comments/remark_planter.h"
#include "platform/text.h"
#include "support/fixtures.h"

namespace zerv::remark_planter {
namespace {

using testing::TempDir;

// A case of a file before, the entry put on one of its lines, and the file after (empty:
// refused, the file unchanged) or words of the reason.
using GrammarCase = InjectionCase;

void check_cases(std::span<const GrammarCase> cases) { check_injection_cases(cases); }

const std::string kHeredoc = "heredoc|here-document|here document|nowdoc";
const std::string kRegex = "regular expression|regex";
const std::string kString = "string";
const std::string kDirective = "directive";
const std::string kMarker = "marker";
const std::string kShebang = "directive|shebang|#!";

// A doc comment keeps its whole marker: the extraction shows "///" as "/", and only the
// text after marker and gap changes.
TEST(GrammarCases, DocCommentsKeepTheirMarker) {
  const std::string fn = "pub fn f(x: i32) -> i32 {\n    x + 1\n}\n";
  const GrammarCase cases[] = {
      {"Rust ///", "a.rs", "/// Adds one.\n" + fn, "1", "/ Adds one to x.",
       "/// Adds one to x.\n" + fn},
      {"Rust //!", "a.rs", "//! Crate doc.\n" + fn, "1", "! Crate docs.", "//! Crate docs.\n" + fn},
      {"Rust /// losing its third slash", "a.rs", "/// Adds one.\n" + fn, "1", "Adds one.", "",
       kMarker},
      {"Rust /// gaining a fourth slash", "a.rs", "/// Adds one.\n" + fn, "1", "// Adds one.", "",
       kMarker},
      {"Rust //! losing its bang", "a.rs", "//! Crate doc.\n" + fn, "1", "Crate doc.", "", kMarker},
      {"C# ///", "A.cs", "/// <summary>Adds.</summary>\nint F() => 1;\n", "1",
       "/ <summary>Adds one.</summary>", "/// <summary>Adds one.</summary>\nint F() => 1;\n"},
      {"C++ /// (Doxygen)", "a.cpp", "/// Adds one.\nint f(int x);\n", "1", "/ Adds two.",
       "/// Adds two.\nint f(int x);\n"},
      {"C++ //! (Doxygen)", "a.cpp", "int x; //!< The x.\n", "1", "!< The y.",
       "int x; //!< The y.\n"},
      {"Swift ///", "a.swift", "/// Adds one.\nfunc f() {}\n", "1", "/ Adds two.",
       "/// Adds two.\nfunc f() {}\n"},
      {"no gap after # stays none (Ruby)", "a.rb", "x = 1\n#version keys\n", "2",
       "version keys (reworded)", "x = 1\n#version keys (reworded)\n"},
      {"no gap after # stays none (Python)", "a.py", "x = 1\n#version keys\n", "2",
       "version keys (reworded)", "x = 1\n#version keys (reworded)\n"},
      {"no gap after // stays none", "a.rs", "fn f() {}\n//version keys\n", "2",
       "version keys (reworded)", "fn f() {}\n//version keys (reworded)\n"},
      {"the gap after the marker stays", "a.rs", "///   Wide.\n" + fn, "1", "/   Narrow.",
       "///   Narrow.\n" + fn},
  };
  check_cases(cases);
}

// Written as typed: the line reads as before with the entry's old text replaced by the new
// text, where the extraction took it from. An empty doc comment keeps the blank the user typed
// after its marker, a marker continued by a character keeps it, and a byte-order mark stays
// beside the code; an edit that would change a doc marker is refused.
TEST(GrammarCases, WrittenAsTyped) {
  const std::string bom = "\xEF\xBB\xBF";
  const GrammarCase cases[] = {
      // Empty doc comments: the entry is the marker's last characters.
      {"Rust: empty ///", "a.rs", "///\nfn f() {}\n", "1", "/ Adds one.",
       "/// Adds one.\nfn f() {}\n"},
      {"Rust: empty //!", "a.rs", "//!\nfn f() {}\n", "1", "! Crate.", "//! Crate.\nfn f() {}\n"},
      {"C: empty ///", "a.c", "///\nint f(void);\n", "1", "/ Adds one.",
       "/// Adds one.\nint f(void);\n"},
      {"C++: empty //!", "a.cpp", "//!\nint f();\n", "1", "! Adds one.",
       "//! Adds one.\nint f();\n"},
      {"C#: empty ///", "A.cs", "///\nclass A {}\n", "1", "/ Adds one.",
       "/// Adds one.\nclass A {}\n"},
      {"Java: empty ///", "A.java", "///\nclass A {}\n", "1", "/ Adds one.",
       "/// Adds one.\nclass A {}\n"},
      {"JavaScript: empty ///", "a.js", "///\nf();\n", "1", "/ Adds one.", "/// Adds one.\nf();\n"},
      {"TSX: empty ///", "a.tsx", "///\nf();\n", "1", "/ Adds one.", "/// Adds one.\nf();\n"},
      {"Go: empty ///", "a.go", "package a\n///\nfunc F() {}\n", "2", "/ Adds one.",
       "package a\n/// Adds one.\nfunc F() {}\n"},
      {"Swift: empty ///", "a.swift", "///\nfunc f() {}\n", "1", "/ Adds one.",
       "/// Adds one.\nfunc f() {}\n"},
      {"Kotlin: empty ///", "a.kotlin", "///\nfun f() {}\n", "1", "/ Adds one.",
       "/// Adds one.\nfun f() {}\n"},
      {"Scala: empty ///", "a.scala", "///\nobject A\n", "1", "/ Adds one.",
       "/// Adds one.\nobject A\n"},
      {"Dart: empty ///", "a.dart", "///\nvoid f() {}\n", "1", "/ Adds one.",
       "/// Adds one.\nvoid f() {}\n"},
      {"Zig: empty //!", "a.zig", "//!\nconst x = 1;\n", "1", "! Module.",
       "//! Module.\nconst x = 1;\n"},
      {"Python: empty ##", "a.py", "##\ndef f(): pass\n", "1", "# Returns x",
       "## Returns x\ndef f(): pass\n"},
      {"Ruby: empty ##", "a.rb", "##\ndef f; end\n", "1", "# Returns x",
       "## Returns x\ndef f; end\n"},
      {"shell: empty ##", "a.sh", "##\nf() { :; }\n", "1", "# Returns x",
       "## Returns x\nf() { :; }\n"},
      {"Elixir: empty ##", "a.ex", "##\nx = 1\n", "1", "# Returns x", "## Returns x\nx = 1\n"},
      {"Julia: empty ##", "a.jl", "##\nx = 1\n", "1", "# Returns x", "## Returns x\nx = 1\n"},
      {"Lua: empty ---", "a.lua", "---\nlocal x = 1\n", "1", "- Doc.", "--- Doc.\nlocal x = 1\n"},
      {"SQL: empty ---", "a.sql", "---\nSELECT 1;\n", "1", "- Note.", "--- Note.\nSELECT 1;\n"},
      {"Haskell: empty -- |", "a.hs", "-- |\nf = 1\n", "1", "| Adds one.",
       "-- | Adds one.\nf = 1\n"},
      {"Elm: empty --|", "A.elm", "module A exposing (f)\n--|\nf = 1\n", "2", "| Adds one.",
       "module A exposing (f)\n--| Adds one.\nf = 1\n"},
      // Markers continued by a character.
      {"Python: #: attribute doc", "a.py", "class A:\n    #: The set of codes.\n    codes = 1\n",
       "2", ": The set of all codes.", "class A:\n    #: The set of all codes.\n    codes = 1\n"},
      {"Python: #: attribute doc losing its colon", "a.py",
       "class A:\n    #: The set of codes.\n    codes = 1\n", "2", "The set of all codes.", "",
       kMarker},
      {"Python: a plain comment made an attribute doc", "a.py", "x = 1\n#note\n", "2", ":note", "",
       "documentation"},
      {"Ruby: RDoc's #--", "a.rb", "#--\ndef f; end\n", "1", "-- internal",
       "#-- internal\ndef f; end\n"},
      {"Ruby: RDoc's #-- losing a dash", "a.rb", "#--\ndef f; end\n", "1", "- internal", "",
       kMarker},
      {"Haskell: -- | losing its bar", "a.hs", "-- | Adds.\nf = 1\n", "1", "Adds one.", "",
       kMarker},
      {"Java: /** kept", "A.java", "/** Adds. */\nclass A {}\n", "1", "* Adds one.",
       "/** Adds one. */\nclass A {}\n"},
      {"Java: /** losing its star", "A.java", "/** Adds. */\nclass A {}\n", "1", "Adds one.", "",
       kMarker},
      {"Rust: //! losing its bang", "a.rs", "//! Crate.\nfn f() {}\n", "1", "Crate docs.", "",
       kMarker},
      // Byte-order marks stay beside the comment, line ends as they were.
      {"C: a byte-order mark", "a.c", bom + "// c1\nint x;\n", "1", "E1", bom + "// E1\nint x;\n"},
      {"Python: a byte-order mark and CRLF", "a.py", bom + "# c1\r\nx = 1\r\n", "1", "E1",
       bom + "# E1\r\nx = 1\r\n"},
      {"Haskell: a byte-order mark", "a.hs", bom + "-- c1\nmodule M where\n", "1", "E1",
       bom + "-- E1\nmodule M where\n"},
      {"Scheme: a byte-order mark", "a.scm", bom + "; c1\n(define x 1)\n", "1", "E1",
       bom + "; E1\n(define x 1)\n"},
      {"Rust: a byte-order mark", "a.rs", bom + "// c1\nfn f() {}\n", "1", "E1",
       bom + "// E1\nfn f() {}\n"},
      {"Go: a byte-order mark", "a.go", bom + "// c1\npackage a\n", "1", "E1",
       bom + "// E1\npackage a\n"},
      {"Ruby: a byte-order mark", "a.rb", bom + "# c1\nx = 1\n", "1", "E1", bom + "# E1\nx = 1\n"},
      // The blank the user typed, or did not, and what follows the text.
      {"no blank after the marker, none typed", "a.py", "x = 1  #-x\n", "1", "-y", "x = 1  #-y\n"},
      {"a comment touching the code keeps touching it", "a.c", "int x;// a\n", "1", "b",
       "int x;// b\n"},
      {"blanks after the text stay", "a.rb", "x = 1 # a  \n", "1", "b", "x = 1 # b  \n"},
      {"a block comment keeps its inner blanks", "a.c", "f(/*  a  */x);\n", "1", "b",
       "f(/*  b  */x);\n"},
  };
  check_cases(cases);
}

// Only what changes must lie in the real comment: an entry that the extraction cut from inside
// a string or an expansion goes in when the edit changes the text after the comment's start.
TEST(GrammarCases, EditsThatChangeOnlyTheRealComment) {
  const GrammarCase cases[] = {
      {"shell: a # inside a quoted expansion", "a.sh", "echo \"${path%%#*}\" # cut\n", "1",
       "*}\" # cut at hash", "echo \"${path%%#*}\" # cut at hash\n"},
      {"shell: the same edit reaching into the string", "a.sh", "echo \"${path%%#*}\" # cut\n", "1",
       "x}\" # cut at hash", "", kString + "|expansion"},
      {"Python: a # inside a string", "a.py", "s = \"#\"  # hash\n", "1", "\"  # the hash",
       "s = \"#\"  # the hash\n"},
      {"Ruby: a # inside a string", "a.rb", "s = \"a#b\" # note\n", "1", "b\" # a note",
       "s = \"a#b\" # a note\n"},
      {"JavaScript: // in a URL string", "a.js", "u = 'http://x'; // site\n", "1",
       "x'; // the site", "u = 'http://x'; // the site\n"},
  };
  check_cases(cases);
}

// A line comment whose text holds a block comment's opener that a later line's "*/" closes
// ("// ends with `/**`"): the grammar reads the opener as text of the comment, so the edit
// goes in (the hand-written reader's languages still refuse it).
TEST(GrammarCases, OpenersInsideACommentAreItsText) {
  const std::string later = "fn f() {}\n// see regex/*/x\n";
  const GrammarCase cases[] = {
      {"Rust: \"/**\" in a line comment, \"*/\" lines later", "a.rs",
       "// ends with `/**`, then all\n" + later, "1", "ends with `/**`, then everything",
       "// ends with `/**`, then everything\n" + later},
      {"Rust: \"/*\" of a URL in a doc comment", "a.rs",
       "/// See [R](https://d.rs/regex/*/R.html).\nfn g() {}\n// a */ b\n", "1",
       "/ See [R](https://d.rs/regex/*/R.html) here.",
       "/// See [R](https://d.rs/regex/*/R.html) here.\nfn g() {}\n// a */ b\n"},
      {"C: \"/*\" in a line comment, \"*/\" lines later", "a.c",
       "// globs like a/* match\nint x;\n/* b */\n", "1", "globs like a/* match all",
       "// globs like a/* match all\nint x;\n/* b */\n"},
      {"Rust: \"*/\" in a doc comment closing the \"/*\" of one lines before", "a.rs",
       "/// [R](https://d.rs/regex/*/R.html)\n/// [B](https://d.rs/regex/*/B.html)\nfn g() {}\n",
       "2", "/ [B](https://d.rs/regex/*/B.html) here",
       "/// [R](https://d.rs/regex/*/R.html)\n/// [B](https://d.rs/regex/*/B.html) here\nfn g() {}\n"},
      {"C: a real block closing inside a \"//\", code after it", "a.c",
       "/* see\n   http://x.y/ */ int x;\n", "2", "x.y/ */ int x; more", "", "comment|code"},
      {"Rust: \"//\" in a string, a real block after it", "a.rs",
       "const S: &str = \"//\"; /* real\n*/\n", "1", "\"; /* real note",
       "const S: &str = \"//\"; /* real note\n*/\n"},
      {"Rust: the same, an edit reaching into the code", "a.rs",
       "const S: &str = \"//\"; /* real\n*/\n", "1", "\"; 1; /* real", "", kString + "|code"},
  };
  check_cases(cases);
}

// The extraction takes a Haskell pragma for a block comment; the compiler reads it.
TEST(GrammarCases, PragmasAreRefusedAsDirectives) {
  const GrammarCase cases[] = {
      {"Haskell: INLINE", "a.hs", "f = 1\n{-# INLINE f #-}\n", "2", "# INLINE f (reworded) #", "",
       "pragma, a directive"},
      {"Haskell: LANGUAGE", "a.hs", "{-# LANGUAGE CPP #-}\nmodule M where\n", "1",
       "# LANGUAGE CPP, GADTs #", "", "pragma, a directive"},
  };
  check_cases(cases);
}

// Marker characters after the gap are the comment's text: the entry holds them and keeps them.
TEST(GrammarCases, MarkerCharactersAfterTheGapAreText) {
  const GrammarCase cases[] = {
      {"Ruby", "a.rb", "x = 1\n# #### Heading\n", "2", "#### Heading two",
       "x = 1\n# #### Heading two\n"},
      {"Python", "a.py", "x = 1\n# ## Heading\n", "2", "## Heading two",
       "x = 1\n# ## Heading two\n"},
      {"shell", "a.sh", "x=1\n# ## Heading\n", "2", "## Heading two", "x=1\n# ## Heading two\n"},
      {"Rust", "a.rs", "fn f() {}\n// // Heading\n", "2", "// Heading two",
       "fn f() {}\n// // Heading two\n"},
      {"Python, marker doubled", "a.py", "x = 1\n## Usage\n", "2", "# Usage: run it",
       "x = 1\n## Usage: run it\n"},
      {"shell, marker doubled", "a.sh", "x=1\n## Usage\n", "2", "# Usage: run it",
       "x=1\n## Usage: run it\n"},
      {"Lua, marker doubled", "a.lua", "local x = 1\n---- Section\n", "2", "-- Section two",
       "local x = 1\n---- Section two\n"},
      {"Ruby, marker repeated", "a.rb", "x = 1\n#### Section\n", "2", "### Section two",
       "x = 1\n#### Section two\n"},
  };
  check_cases(cases);
}

// Comments that a compiler, interpreter or build tool reads are not documentation.
TEST(GrammarCases, DirectivesAreRefused) {
  const std::string go_main = "package main\n\nfunc main() {}\n";
  const GrammarCase cases[] = {
      {"shell shebang", "a.sh", "#!/bin/sh\necho hi\n", "1", "!/bin/bash", "", kShebang},
      {"Python shebang", "a.py", "#!/usr/bin/env python3\nx = 1\n", "1", "!/usr/bin/python2", "",
       kShebang},
      {"Ruby shebang", "a.rb", "#!/usr/bin/env ruby\nx = 1\n", "1", "!/usr/bin/env ruby -w", "",
       kShebang},
      {"Python encoding, same encoding reworded", "a.py", "# -*- coding: utf-8 -*-\nx = 1\n", "1",
       "-*- coding: utf-8; mode: python -*-", "", kDirective + "|encoding"},
      {"Ruby encoding", "a.rb", "# -*- encoding: binary -*-\nx = \"\\xff\"\n", "1",
       "-*- encoding: parse -*-", "", kDirective + "|encoding"},
      {"Ruby frozen_string_literal", "a.rb", "# frozen_string_literal: true\nx = \"a\"\n", "1",
       "frozen_string_literal: false", "", kDirective + "|magic"},
      {"Ruby warn_indent", "a.rb", "# warn_indent: true\nx = 1\n", "1", "warn_indent: false", "",
       kDirective + "|magic"},
      {"Ruby shareable_constant_value", "a.rb", "# shareable_constant_value: literal\nX = [1]\n",
       "1", "shareable_constant_value: none", "", kDirective + "|magic"},
      {"Go build constraint", "a.go", "//go:build linux\n\n" + go_main, "1", "go:build darwin", "",
       kDirective + "|build"},
      {"Go legacy build constraint", "a.go", "// +build linux\n\n" + go_main, "1", "+build darwin",
       "", kDirective + "|build"},
      {"Go //go:generate", "a.go", "package main\n\n//go:generate stringer -type=T\n", "3",
       "go:generate echo hi", "", kDirective},
      {"Go //go:noinline", "a.go", "package main\n\n//go:noinline\nfunc f() {}\n", "3", "go:inline",
       "", kDirective},
      {"Go //go:embed", "a.go",
       "package main\n\nimport _ \"embed\"\n\n//go:embed a.txt\nvar s string\n", "5",
       "go:embed b.txt", "", kDirective},
      {"Go cgo preamble", "a.go",
       "package main\n\n// #include <stdio.h>\n// int one(void) { return 1; }\nimport \"C\"\n", "4",
       "int one(void) { return 2; }", "", kDirective + "|cgo|preamble"},
      {"TypeScript triple-slash reference", "a.ts",
       "/// <reference path=\"x.d.ts\" />\nlet a = 1;\n", "1", "/ <reference path=\"y.d.ts\" />",
       "", kDirective},
      {"TypeScript triple-slash types", "a.ts", "/// <reference types=\"node\" />\nlet a = 1;\n",
       "1", "/ <reference types=\"deno\" />", "", kDirective},
  };
  check_cases(cases);
}

// The comments that must still go in beside the directives of the table above.
TEST(GrammarCases, PlainCommentsBesideDirectivesGoIn) {
  const GrammarCase cases[] = {
      {"Ruby: a comment after the magic comments", "a.rb",
       "# frozen_string_literal: true\n\n# Adds.\nx = 1\n", "3", "Adds one.",
       "# frozen_string_literal: true\n\n# Adds one.\nx = 1\n"},
      {"Go: a comment far from import \"C\"", "a.go",
       "package main\n\n// Says hi.\nfunc main() {}\n", "3", "Says hello.",
       "package main\n\n// Says hello.\nfunc main() {}\n"},
      {"TypeScript: a /// comment that is no directive", "a.ts", "/// Adds one.\nlet a = 1;\n", "1",
       "/ Adds two.", "/// Adds two.\nlet a = 1;\n"},
  };
  check_cases(cases);
}

// What looked like a comment to a reader that did not know the language's forms, and is
// code or data to the language.
TEST(GrammarCases, TextInsideCodeFormsIsRefused) {
  const std::string css = "css = <<~CSS\n  a { background:#eee }\nCSS\n";
  const GrammarCase cases[] = {
      {"Ruby: a regular expression", "a.rb", "K = /\\A[!#$%]+\\z/\n", "1", "edited", "", kRegex},
      {"Ruby: a %q string", "a.rb", "z = %q(# not comment)\n", "1", "nope", "", kString},
      {"Ruby: an interpolation in a heredoc", "a.rb", "B = \"b\"\ns = <<~EOS\n  --#{B}\r\nEOS\n",
       "3", "x", "", kHeredoc},
      {"Ruby: a colour in a heredoc", "a.rb", css, "2", "fff", "", kHeredoc},
      {"Ruby: an entry added inside a heredoc", "a.rb", "s = <<~EOS\n  text\nEOS\n", "2", "note",
       "", kHeredoc},
      {"JavaScript: a regular expression with //", "a.js", "x.replace(/^file:\\/\\//, '')\n", "1",
       "x", "", kRegex},
      {"JavaScript: // inside a regular expression before a comment", "a.js",
       "x.replace(/#|\\/\\//g, ''); // tail\n", "1", "head", "", kRegex},
      {"JSX: text of an element", "a.jsx", "const a = <div>// jsx text</div>;\n", "1", "other", "",
       "jsx|text"},
      {"TSX: text of an element", "a.tsx", "const a = <div>// jsx text</div>;\n", "1", "other", "",
       "jsx|text"},
      {"JavaScript: a template string", "a.js", "const t = `a\n// in template\n`;\n", "2", "b", "",
       kString + "|template"},
      {"shell: an entry that drops the end of ${y#pre}", "a.sh", "x=${y#pre} # strip\n", "1",
       "strip prefix", "", "expansion"},
      {"shell: a heredoc", "a.sh", "cat <<EOF\n# inside heredoc\nEOF\n", "2", "changed", "",
       kHeredoc},
      {"shell: a quoted heredoc", "a.sh", "cat <<'EOF'\n# inside heredoc\nEOF\n", "2", "changed",
       "", kHeredoc},
      {"shell: a heredoc with tabs stripped", "a.sh", "cat <<-EOF\n\t# inside heredoc\n\tEOF\n",
       "2", "changed", "", kHeredoc},
      {"PHP: a heredoc", "a.php", "<?php\n$s = <<<EOT\n# not a comment\nEOT;\n", "3", "edited", "",
       kHeredoc},
      {"PHP: a heredoc line after an interpolation", "a.php",
       "<?php\n$h = <<<EOT\na $x\n// nor this\nEOT;\n", "4", "edited", "", kHeredoc},
      {"shell: a comment added to the line that ends a heredoc", "a.sh",
       "cat <<EOF\nhi\nEOF\necho done\n", "3", "end", "", kHeredoc + "|code"},
      {"Ruby: a comment added to the line that ends a heredoc", "a.rb",
       "s = <<~EOS\n  hi\nEOS\nx = 1\n", "3", "end", "", kHeredoc + "|code"},
      {"PHP: a nowdoc", "a.php", "<?php\n$s = <<<'NOW'\n// not a comment\nNOW;\n", "3", "edited",
       "", kHeredoc},
      {"Python: an f-string's expression", "a.py", "u = f\"\"\"{x}\"\"\"\n", "1", "plain", "",
       kString},
      {"Python: a line of a triple-quoted data string", "a.py", "x = \"\"\"\n# data line\n\"\"\"\n",
       "2", "other", "", kString},
      {"Python: a docstring is still written", "a.py",
       "def f():\n    \"\"\"Adds.\"\"\"\n    return 1\n", "2", "Adds one.",
       "def f():\n    \"\"\"Adds one.\"\"\"\n    return 1\n"},
  };
  check_cases(cases);
}

// Forms that a hand-written reader lost its place after: the comments behind them go in.
TEST(GrammarCases, CommentsAfterUnusualFormsGoIn) {
  const GrammarCase cases[] = {
      {"Ruby: after %w with a quote", "a.rb", "K = %w[it's]\nx = 1 # comment\n", "2", "note",
       "K = %w[it's]\nx = 1 # note\n"},
      {"Ruby: after a heredoc", "a.rb", "s = <<~EOS\n  it's\nEOS\nx = 1 # one\n", "4", "uno",
       "s = <<~EOS\n  it's\nEOS\nx = 1 # uno\n"},
      {"Ruby: after a ?# character literal", "a.rb", "c = ?#\nx = 1 # one\n", "2", "uno",
       "c = ?#\nx = 1 # uno\n"},
      {"shell: after ${y#pre}, edited as extracted (\"pre} # strip\")", "a.sh",
       "x=${y#pre} # strip\n", "1", "pre} # strip prefix", "x=${y#pre} # strip prefix\n"},
      {"shell: after ${#arr[@]}, edited as extracted", "a.sh", "n=${#arr[@]} # count\n", "1",
       "arr[@]} # number of items", "n=${#arr[@]} # number of items\n"},
      {"shell: after a heredoc", "a.sh", "cat <<EOF\nit's\nEOF\necho hi # greet\n", "4", "hello",
       "cat <<EOF\nit's\nEOF\necho hi # hello\n"},
      {"JavaScript: after // in a regular expression, edited as extracted", "a.js",
       "x.replace(/#|\\/\\//g, ''); // tail\n", "1", "g, ''); // head",
       "x.replace(/#|\\/\\//g, ''); // head\n"},
      {"JavaScript: after a regular expression with a quote", "a.js", "x ? /'/ : y; // q\n", "1",
       "quote", "x ? /'/ : y; // quote\n"},
      {"JavaScript: after a regular expression with a double quote", "a.js",
       "if (/\"/.test(s)) f(); // dq\n", "1", "double quote",
       "if (/\"/.test(s)) f(); // double quote\n"},
      {"TypeScript: after a template with a quote", "a.ts", "const t = `it's`; // q\n", "1",
       "quote", "const t = `it's`; // quote\n"},
      {"PHP: after a heredoc", "a.php", "<?php\n$s = <<<EOT\nit's\nEOT;\n$x = 1; // one\n", "5",
       "uno", "<?php\n$s = <<<EOT\nit's\nEOT;\n$x = 1; // uno\n"},
      {"Lua: after a long string", "a.lua", "local s = [==[ it's ]] ]==]\nlocal x = 1 -- one\n",
       "2", "uno", "local s = [==[ it's ]] ]==]\nlocal x = 1 -- uno\n"},
  };
  check_cases(cases);
}

// A refused entry leaves the file's other entries to go in; a parse error elsewhere in the file
// does not stop the comments outside it.
TEST(GrammarCases, RefusalsAndParseErrorsLeaveTheRestOfTheFile) {
  TempDir dir;
  dir.write("a.rb", "s = <<~EOS\n  # inside\nEOS\nx = 1 # one\n");
  const Json heredoc = {{"file", "a.rb"},
                        {"comments", Json::array({{{"line", "2"}, {"content", "changed"}},
                                                  {{"line", "4"}, {"content", "uno"}}})}};
  InjectionStats stats = RemarkPlanter().inject_comments({heredoc}, dir.path());
  EXPECT_EQ(dir.read("a.rb"), "s = <<~EOS\n  # inside\nEOS\nx = 1 # uno\n");
  ASSERT_EQ(stats.errors.size(), 1u);
  EXPECT_TRUE(stats.errors[0].starts_with("Refused comment at line 2 in a.rb: "))
      << stats.errors[0];

  const GrammarCase broken[] = {
      {"Python: a syntax error before", "a.py", "def f(:\n    pass\n\nx = 1  # one\n", "4", "uno",
       "def f(:\n    pass\n\nx = 1  # uno\n"},
      {"JavaScript: an unclosed brace after", "a.js", "let x = 1; // one\n\nfunction f() {\n", "1",
       "uno", "let x = 1; // uno\n\nfunction f() {\n"},
  };
  check_cases(broken);
}

// Inside a region the grammar could not read, what it parsed normally before or after
// recovering still reads as written: a comment that follows a token of a well-formed node
// goes in; one that follows tokens the grammar skipped while recovering stays refused.
TEST(GrammarCases, ErrorRegionsRefuseOnlyCommentsAmongSkippedTokens) {
  const std::string broken = "int b = ((( ;\n";
  const std::string f = "int f(void) {\n  return 1; // inside\n}\n";
  const std::string g = "int g(void) { return 2; }\n";
  const GrammarCase cases[] = {
      {"C: inside a well-formed function that sits in an error region", "a.c", broken + f, "3",
       "inside the body", broken + "int f(void) {\n  return 1; // inside the body\n}\n"},
      {"C: right after a complete function in an error region", "a.c",
       broken + f + "// after f\n" + g, "5", "after f, before g",
       broken + f + "// after f, before g\n" + g},
      {"C: after tokens skipped while recovering", "a.c", broken + "// between\n" + f, "2",
       "among the skipped", "", "region the grammar cannot read"},
      {"C: after a skipped token, outside any error node", "a.c",
       "int y = 1 2 // mid\n 3;\nint z;\n", "1", "middle", "", "region the grammar cannot read"},
      {"Python: after tokens of an unclosed bracket", "a.py",
       "x = [1,\ndef f():\n    return 1  # inside\n", "3", "in f", "",
       "region the grammar cannot read"},
  };
  check_cases(cases);
}

// The SQL grammar reads a CREATE FUNCTION's dollar-quoted body as SQL statements and cannot
// read PL/pgSQL's own (IF, LOOP, assignments), nor DO blocks: a line comment it finds in a
// region it cannot read goes to the hand-written reader, which takes it where the comment
// starts the line or follows a blank outside quotes in every SQL reading it knows, when the
// comment lies in a body whose language is PL/pgSQL or SQL or outside any dollar quote.
TEST(GrammarCases, CommentsInRoutineBodiesTheGrammarCannotReadAreReadByHand) {
  const auto routine = [](const std::string& language, const std::string& body,
                          bool language_first = true) {
    const std::string clause = "    LANGUAGE " + language + "\n";
    return "CREATE FUNCTION f(p int) RETURNS int\n" + (language_first ? clause : "") +
           "    AS $$\nBEGIN\nIF p = 1 THEN\n" + body + "END IF;\nRETURN p;\nEND\n$$" +
           (language_first ? ";\n" : "\n" + clause + ";\n");
  };
  const std::string plain = "    x := 1; -- set x\n";
  const GrammarCase cases[] = {
      {"a comment on a line of its own", "a.sql", routine("plpgsql", "    -- one\n"), "6",
       "one more", routine("plpgsql", "    -- one more\n")},
      {"after an assignment", "a.sql", routine("plpgsql", plain), "6", "set x to one",
       routine("plpgsql", "    x := 1; -- set x to one\n")},
      {"the language named after the body, in other letter cases", "a.sql",
       routine("PLpgSQL", plain, false), "5", "set x to one",
       routine("PLpgSQL", "    x := 1; -- set x to one\n", false)},
      {"a body in another language", "a.sql", routine("plpython3u", "    -- one\n"), "6",
       "one more", "", "region the grammar cannot read"},
      {"text after -- inside a string", "a.sql",
       routine("plpgsql", "    RAISE NOTICE 'a -- b';\n"), "6", "c';", "",
       "region the grammar cannot read|string"},
      {"after a quote that escapes in one SQL reading and ends the string in another", "a.sql",
       routine("plpgsql", "    RAISE NOTICE 'it\\'s -- x';\n"), "6", "y';", "",
       "string|code"},
      {"a comment that follows code without a blank", "a.sql",
       routine("plpgsql", "    x := 1;-- set x\n"), "6", "set y", "", "comment|code"},
      {"a block comment", "a.sql", routine("plpgsql", "    /* one */\n"), "6", "two", "",
       "region the grammar cannot read"},
      {"a routine with a clause the grammar does not know", "a.sql",
       "CREATE FUNCTION f() RETURNS int\n    LANGUAGE plpgsql\n    SET search_path = a, b\n"
       "    AS $$\nBEGIN\nIF TRUE THEN\n    -- one\nEND IF;\nEND\n$$;\n",
       "7", "one more",
       "CREATE FUNCTION f() RETURNS int\n    LANGUAGE plpgsql\n    SET search_path = a, b\n"
       "    AS $$\nBEGIN\nIF TRUE THEN\n    -- one more\nEND IF;\nEND\n$$;\n"},
      {"a body whose dollar quote the grammar read inside an error", "a.sql",
       "CREATE FUNCTION f(p interval) RETURNS record\n    LANGUAGE plpgsql STABLE\n    AS $$\n"
       "BEGIN\n-- one\ns := 'YYYYMMDD';\nIF p < '1 day' THEN\n    s := s || '_HH24MISS';\n"
       "END IF;\nEND\n$$;\n",
       "5", "one more",
       "CREATE FUNCTION f(p interval) RETURNS record\n    LANGUAGE plpgsql STABLE\n    AS $$\n"
       "BEGIN\n-- one more\ns := 'YYYYMMDD';\nIF p < '1 day' THEN\n    s := s || '_HH24MISS';\n"
       "END IF;\nEND\n$$;\n"},
      {"between statements after a DO block the grammar cannot read", "a.sql",
       "DO $x$\nBEGIN\nIF 1 THEN\n  RAISE NOTICE 'a';\nEND IF;\nEND\n$x$;\n\n-- one\nSELECT 1;\n",
       "9", "one more",
       "DO $x$\nBEGIN\nIF 1 THEN\n  RAISE NOTICE 'a';\nEND IF;\nEND\n$x$;\n\n-- one more\n"
       "SELECT 1;\n"},
      {"inside a DO block", "a.sql",
       "DO $x$\nBEGIN\nIF 1 THEN\n  -- one\n  RAISE NOTICE 'a';\nEND IF;\nEND\n$x$;\n", "4",
       "one more",
       "DO $x$\nBEGIN\nIF 1 THEN\n  -- one more\n  RAISE NOTICE 'a';\nEND IF;\nEND\n$x$;\n"},
      {"inside a DO block in another language", "a.sql",
       "DO LANGUAGE plpython3u $x$\nif 1:\n  -- one\n  pass\n$x$;\n", "3", "one more", "",
       "region the grammar cannot read|string|literal"},
      {"after an escape string's escaped quote", "a.sql",
       "SELECT 1 1;\nSELECT E'it\\'s -- x';\n", "2", "y';", "",
       "region the grammar cannot read|string|literal"},
      {"in a MySQL procedure between DELIMITER commands", "a.sql",
       "DELIMITER $$\nCREATE PROCEDURE p()\nBEGIN\n  IF 1 THEN\n    -- one\n    SET @a = 'it\\'s';\n"
       "  END IF;\nEND$$\nDELIMITER ;\n",
       "5", "one more",
       "DELIMITER $$\nCREATE PROCEDURE p()\nBEGIN\n  IF 1 THEN\n    -- one more\n"
       "    SET @a = 'it\\'s';\n  END IF;\nEND$$\nDELIMITER ;\n"},
      {"a dollar-quoted string that is not a routine body", "a.sql",
       "SELECT 1 1;\nSELECT $q$\n-- one\n$q$;\n", "3", "two", "", "literal|string"},
      {"at the top level, after the body's closing dollar quote", "a.sql",
       routine("plpgsql", "") + "IF 1 THEN -- after\n", "10", "later",
       routine("plpgsql", "") + "IF 1 THEN -- later\n"},
  };
  check_cases(cases);
}

// A `.h` header counts as C, yet many are C++: when the C grammar cannot read one whole,
// the C++ grammar reads it too and the reading that leaves fewer comments in regions its
// grammar cannot read is kept. A `.c` file stays C.
TEST(GrammarCases, HeadersThatAreCppAreReadByTheCppGrammar) {
  const std::string head =
      "namespace detail {\ntemplate <typename Container> struct all {\n  const Container& c;\n"
      "  auto begin() const -> typename Container::const_iterator { return c.begin(); }\n};\n";
  const std::string broken = "namespace detail {\nint y = 1 2 // mid\n 3;\n}\n";
  const GrammarCase cases[] = {
      {"C++ header", "a.h", head + "}  // namespace detail\n", "6", "namespace detail, closed",
       head + "}  // namespace detail, closed\n"},
      {"C header", "b.h", "int f(void);  // one\n", "1", "one more", "int f(void);  // one more\n"},
      {"the same text in a .c file", "c.c", head + "}  // namespace detail\n", "6",
       "namespace detail, closed", "", "region the grammar cannot read"},
      {"a header that neither grammar reads there", "d.h", broken, "2", "middle", "",
       "region the grammar cannot read"},
  };
  check_cases(cases);
}

}  // namespace
}  // namespace zerv::remark_planter

namespace zerv::remark_planter {
namespace {

// The Haskell grammar reads only the first branch of a preprocessor conditional and the rest
// as one opaque token: an edit in another branch is judged on a reading of the file in which
// that branch is the code (the other branches and the conditional lines blanked). The C
// grammar reads every branch itself.
TEST(GrammarCases, CommentsInOtherPreprocessorBranchesAreJudgedInTheirBranch) {
  const std::string head = "{-# LANGUAGE CPP #-}\nmodule M where\n";
  const std::string two = head + "#if MIN_VERSION_base(4,9,0)\n-- | New base.\nf = 1\n#else\n" +
                          "-- | Old base.\nf = 2\n#endif\n";
  const std::string three =
      head + "#if A\n-- a\nf = 1\n#elif B\n-- b\nf = 2\n#else\n" + "-- c\nf = 3\n#endif\n";
  const std::string nested = head + "#if A\nf = 1\n#else\n#ifdef B\n-- in B\nf = 2\n#else\n" +
                             "-- deep\nf = 3\n#endif\n#endif\n";
  const std::string crlf =
      "module M where\r\n#if A\r\nf = 1\r\n#else\r\n-- old\r\nf = 2\r\n#endif\r\n";
  const std::string continued =
      head + "#if defined(A) \\\n  || defined(B)\nf = 1\n#else\n-- c\nf = 2\n#endif\n";
  const GrammarCase cases[] = {
      {"Haskell: #else", "a.hs", two, "7", "| Older base.",
       head + "#if MIN_VERSION_base(4,9,0)\n-- | New base.\nf = 1\n#else\n" +
           "-- | Older base.\nf = 2\n#endif\n"},
      {"Haskell: the first branch, as before", "a.hs", two, "4", "| Newer base.",
       head + "#if MIN_VERSION_base(4,9,0)\n-- | Newer base.\nf = 1\n#else\n" +
           "-- | Old base.\nf = 2\n#endif\n"},
      {"Haskell: #elif", "a.hs", three, "7", " bee",
       head + "#if A\n-- a\nf = 1\n#elif B\n-- bee\nf = 2\n#else\n-- c\nf = 3\n#endif\n"},
      {"Haskell: #else after #elif", "a.hs", three, "10", " sea",
       head + "#if A\n-- a\nf = 1\n#elif B\n-- b\nf = 2\n#else\n-- sea\nf = 3\n#endif\n"},
      {"Haskell: first branch nested in #else", "a.hs", nested, "7", " in B too",
       head + "#if A\nf = 1\n#else\n#ifdef B\n-- in B too\nf = 2\n#else\n-- deep\nf = 3\n" +
           "#endif\n#endif\n"},
      {"Haskell: #else nested in #else", "a.hs", nested, "10", " deeper",
       head + "#if A\nf = 1\n#else\n#ifdef B\n-- in B\nf = 2\n#else\n-- deeper\nf = 3\n" +
           "#endif\n#endif\n"},
      {"Haskell: CRLF", "a.hs", crlf, "5", " older",
       "module M where\r\n#if A\r\nf = 1\r\n#else\r\n-- older\r\nf = 2\r\n#endif\r\n"},
      {"Haskell: a conditional continued on the next line", "a.hs", continued, "7", " see",
       head + "#if defined(A) \\\n  || defined(B)\nf = 1\n#else\n-- see\nf = 2\n#endif\n"},
      {"Haskell: a pragma in #else", "a.hs",
       head + "#if A\nf = 1\n#else\n{-# INLINE f #-}\nf = 2\n#endif\n", "6",
       "# INLINE f (reworded) #", "", "pragma, a directive"},
      {"Haskell: a string in #else", "a.hs", head + "#if A\nf = 1\n#else\nf = \"x -- y\"\n#endif\n",
       "6", " y\" ++ z", "", kString},
      {"C: #else", "a.c", "#if A\nint f;\n#else\n// old\nint g;\n#endif\n", "4", " older",
       "#if A\nint f;\n#else\n// older\nint g;\n#endif\n"},
      {"C++: #elif", "a.cpp", "#if A\nint f;\n#elif B\n// old\nint g;\n#endif\n", "4", " older",
       "#if A\nint f;\n#elif B\n// older\nint g;\n#endif\n"},
  };
  check_cases(cases);
}

// Edits in several branches of one file, in one run: each branch is read on its own, and a
// refusal in one leaves the others.
TEST(GrammarCases, EditsInSeveralPreprocessorBranchesGoInTogether) {
  const std::string before =
      "{-# LANGUAGE CPP #-}\nmodule M where\n#if A\n-- a\nf = 1\n#elif B\n-- b\n"
      "f = \"x -- y\"\n#else\n-- c\nf = 3\n#endif\n-- d\ng = 4\n";
  TempDir dir;
  dir.write("a.hs", before);
  Json entries = Json::array();
  for (const auto& [line, content] : std::vector<std::pair<std::string, std::string>>{
           {"4", " a2"}, {"7", " b2"}, {"8", " y\" ++ z"}, {"10", " c2"}, {"13", " d2"}}) {
    entries.push_back({{"line", line}, {"content", content}});
  }
  const InjectionStats stats =
      RemarkPlanter().inject_comments({{{"file", "a.hs"}, {"comments", entries}}}, dir.path());
  EXPECT_EQ(dir.read("a.hs"),
            "{-# LANGUAGE CPP #-}\nmodule M where\n#if A\n-- a2\nf = 1\n#elif B\n-- b2\n"
            "f = \"x -- y\"\n#else\n-- c2\nf = 3\n#endif\n-- d2\ng = 4\n");
  ASSERT_EQ(stats.errors.size(), 1u);
  EXPECT_TRUE(
      stats.errors[0].starts_with("Refused comment at line 8 in a.hs: line 8 is inside a string"))
      << stats.errors[0];
}

// Each branch read on its own costs a reading of the whole file: past eight branches with
// edits, the edits of further branches are refused with that reason.
TEST(GrammarCases, BranchesReadOnTheirOwnAreFewPerFile) {
  std::string before = "{-# LANGUAGE CPP #-}\nmodule M where\n";
  std::string expected = before;
  Json entries = Json::array();
  for (int i = 0; i < 9; ++i) {
    const std::string head =
        "#if A" + std::to_string(i) + "\nf" + std::to_string(i) + " = 1\n#else\n-- c";
    const std::string rest = "\nf" + std::to_string(i) + " = 2\n#endif\n";
    const auto line = std::count(before.begin(), before.end(), '\n') + 4;
    entries.push_back({{"line", std::to_string(line)}, {"content", " d"}});
    before += head + rest;
    expected +=
        i < 8 ? "#if A" + std::to_string(i) + "\nf" + std::to_string(i) + " = 1\n#else\n-- d" + rest
              : head + rest;
  }
  TempDir dir;
  dir.write("a.hs", before);
  const InjectionStats stats =
      RemarkPlanter().inject_comments({{{"file", "a.hs"}, {"comments", entries}}}, dir.path());
  EXPECT_EQ(dir.read("a.hs"), expected);
  ASSERT_EQ(stats.errors.size(), 1u);
  EXPECT_TRUE(
      stats.errors[0].starts_with("Refused comment at line 54 in a.hs: line 54 is inside a "
                                  "preprocessor branch that the grammar does not read"))
      << stats.errors[0];
}

// A comment that the extraction's patterns find overlapping another's delimiter (a URL's
// "//" in a one-line Javadoc runs to past its "*/"; a "/*" in a line comment opens a block
// to them) may be edited where the edit leaves that delimiter and the bytes beside it as
// they are; one that changes them, or puts text right after a closing text, is refused.
TEST(GrammarCases, EditsBesideAnotherCommentsDelimiter) {
  const std::string javadoc = "/** See http://example.com/a */\nclass A {}\n";
  const std::string glob = "// /files/* is read\n// but here\nx = 1;\n/* other */\n";
  const std::string prolog = "% a /* b\nfoo.\n/* c */\n";
  const std::string overlap = "overlaps another comment's delimiter";
  const GrammarCase cases[] = {
      {"JavaScript: a \"/*\" in a line comment", "a.js", glob, "1", "/files/* is read there",
       "// /files/* is read there\n// but here\nx = 1;\n/* other */\n"},
      // The line no longer opens a block: the line's own check refuses it before the grammar.
      {"JavaScript: the \"/*\" changed", "a.js", glob, "1", "/files/+ is read", "",
       overlap + "|would change the code around it"},
      {"Prolog (hand-written reader): a \"/*\" in a line comment", "a.pt", prolog, "1", "a /* b2",
       "% a /* b2\nfoo.\n/* c */\n"},
  };
  check_cases(cases);
  // The Javadoc's line has two entries, as the extraction lists them: the URL's and the
  // Javadoc, left as it is.
  struct JavadocCase {
    const char* name;
    std::string url;
    std::string after;  // empty: refused as overlapping
  };
  const JavadocCase javadoc_cases[] = {
      {"Java: the URL of a one-line Javadoc", "example.com/b */",
       "/** See http://example.com/b */\nclass A {}\n"},
      {"Java: text after the Javadoc's \"*/\"", "example.com/a */ b", ""},
      {"Java: the Javadoc's \"*/\" changed", "example.com/a *", ""},
  };
  TempDir dir;
  for (const JavadocCase& c : javadoc_cases) {
    SCOPED_TRACE(c.name);
    dir.write("A.java", javadoc);
    const Json entries = Json::array({{{"line", "1"}, {"content", c.url}},
                                      {{"line", "1"}, {"content", "* See http://example.com/a"}}});
    const InjectionStats stats =
        RemarkPlanter().inject_comments({{{"file", "A.java"}, {"comments", entries}}}, dir.path());
    EXPECT_EQ(dir.read("A.java"), c.after.empty() ? javadoc : c.after);
    if (c.after.empty()) {
      ASSERT_EQ(stats.errors.size(), 1u);
      EXPECT_NE(stats.errors[0].find(overlap), std::string::npos) << stats.errors[0];
    } else {
      EXPECT_EQ(stats.errors, std::vector<std::string>{});
    }
  }
}

}  // namespace
}  // namespace zerv::remark_planter
