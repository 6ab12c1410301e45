// Comments that a compiler, interpreter or linter reads (directives), matched the way that
// tool matches them: byte tables of a file before, the entry put on one of its lines, and the
// file after or the refusal with its reason; and the tools themselves, where they run here,
// showing that what was refused is what they read.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "comments/injection_checks.h"
#include "platform/process.h"
#include "platform/text.h"
#include "support/fixtures.h"
#include "support/outside_tool.h"

namespace zerv::remark_planter {
namespace {

using testing::TempDir;

using DirectiveCase = InjectionCase;

// A C switch whose first case ends in `comment` (a line of its own) and falls into the
// second.
std::string c_switch(const std::string& comment) {
  return "int g(int);\nint f(int x) {\n  switch (x) {\n    case 1:\n      g(1);\n      " + comment +
         "\n    case 2:\n      return g(2);\n  }\n  return 0;\n}\n";
}

// GCC's fallthrough comments in the spellings its -Wimplicit-fallthrough=3 patterns take.
const std::vector<std::string> kFallthroughSpellings = {
    "// fallthrough",
    "// Fallthrough",
    "// FALL THROUGH",
    "// Falls through",
    "// FALLS THROUGH",
    "// Fall-through",
    "// Intentionally fall through",
    "// else falls through",
    "// ... fallthrough",
    "/* FALLTHRU */",
    "// Else, fall through.",
    "//-fallthrough",
};
// Look-alikes GCC does not read: it still warns with them.
const std::vector<std::string> kFallthroughLookAlikes = {
    "// fall through to the next case",
    "// we fall through here",
    "// FallThrough",
    "/// fallthrough",
};

TEST(DirectiveCases, FallthroughCommentsAsGccReadsThem) {
  std::vector<DirectiveCase> cases;
  for (const std::string& spelling : kFallthroughSpellings) {
    cases.push_back({spelling.c_str(), "a.c", c_switch(spelling), "6", "Goes on to case 2.", "",
                     "line 6 is a directive that GCC reads"});
  }
  for (const std::string& look_alike : kFallthroughLookAlikes) {
    const std::string marker = look_alike.substr(0, look_alike.find(' '));
    cases.push_back({look_alike.c_str(), "a.c", c_switch(look_alike), "6",
                     (marker == "///" ? "/ " : "") + std::string("Goes on to case 2."),
                     c_switch(marker + " Goes on to case 2.")});
  }
  const std::vector<DirectiveCase> more = {
      {"text after the dash may change", "a.c", c_switch("// Fallthrough - to case 2"), "6",
       "Fallthrough - to the second case", c_switch("// Fallthrough - to the second case")},
      {"another spelling is another directive", "a.c", c_switch("/* FALLTHRU */"), "6",
       "FALLTHROUGH", "", "(\"FALLTHRU\"): the edit would change it"},
      {"losing the dash takes the directive away", "a.c", c_switch("// fallthrough - on purpose"),
       "6", "fallthrough on purpose", "", "(\"fallthrough\"): the edit would remove it"},
      {"a plain comment made one", "a.c", c_switch("// Goes on."), "6", "FALL THROUGH", "",
       "line 6: the edit would make it a directive that GCC reads (\"FALL THROUGH\")"},
      {"C++ alike", "a.cpp", c_switch("// Falls through"), "6", "Goes on.", "",
       "line 6 is a directive that GCC reads (\"Falls through\"): the edit would remove it"},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  check_injection_cases(cases);
}

// What GCC itself says: each spelling silences its warning, each look-alike does not, and the
// reworded comment of a refused edit would bring the warning back.
TEST(DirectiveCases, GccJudgesTheFallthroughRows) {
  ZERV_SKIP_UNLESS_TOOL("gcc", "--version");
  TempDir dir;
  const auto warns = [&](const std::string& comment) {
    dir.write("t.c", c_switch(comment));
    const auto result =
        platform::run_process({"gcc", "-c", "-Wimplicit-fallthrough", "-o",
                               (dir.path() / "t.o").string(), (dir.path() / "t.c").string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return result.err.find("-Wimplicit-fallthrough") != std::string::npos;
  };
  ASSERT_TRUE(warns("// Goes on to case 2."));
  for (const std::string& spelling : kFallthroughSpellings) {
    EXPECT_FALSE(warns(spelling)) << spelling;
  }
  for (const std::string& look_alike : kFallthroughLookAlikes) {
    EXPECT_TRUE(warns(look_alike)) << look_alike;
  }
  EXPECT_FALSE(warns("// Fallthrough - to the second case"));
  EXPECT_TRUE(warns("// fallthrough on purpose"));
}

// A Ruby file whose first line is `magic` and that says whether its string literals are
// frozen.
std::string ruby_program(const std::string& magic) {
  return magic +
         "\ns = \"a\"\nbegin\n  s << \"b\"\n  puts \"mutable\"\nrescue FrozenError\n  puts "
         "\"frozen\"\nend\n";
}

const std::vector<std::string> kFrozenSpellings = {
    "# frozen_string_literal: true",         "# FROZEN_STRING_LITERAL: true",
    "# Frozen-String-Literal: true",         "#frozen_string_literal:true",
    "# -*- frozen_string_literal: true -*-", "# -*- coding: utf-8; frozen_string_literal: true -*-",
};

TEST(DirectiveCases, RubyMagicCommentsInAnyLetterCase) {
  std::vector<DirectiveCase> cases;
  for (const std::string& spelling : kFrozenSpellings) {
    cases.push_back({spelling.c_str(), "a.rb", ruby_program(spelling), "1", "Strings here.", "",
                     "line 1 is a directive that Ruby reads"});
  }
  const std::vector<DirectiveCase> more = {
      {"WARN_INDENT", "a.rb", "# WARN_INDENT: true\nx = 1\n", "1", "WARN_INDENT: false", "",
       "(\"WARN_INDENT: true\"): the edit would change it"},
      {"a plain comment made one, in capitals", "a.rb", ruby_program("# Strings here."), "1",
       "FROZEN_STRING_LITERAL: true", "",
       "line 1: the edit would make it a directive that Ruby reads"},
      {"text after the value is no magic comment", "a.rb",
       ruby_program("# frozen_string_literal: true # or not"), "1",
       "frozen_string_literal: true # or maybe",
       ruby_program("# frozen_string_literal: true # or maybe")},
      {"text beside an Emacs line may change", "a.rb",
       ruby_program("# Settings -*- frozen_string_literal: true -*-"), "1",
       "Editor settings -*- frozen_string_literal: true -*-",
       ruby_program("# Editor settings -*- frozen_string_literal: true -*-")},
  };
  cases.insert(cases.end(), more.begin(), more.end());
  check_injection_cases(cases);
}

// What Ruby itself says: each spelling freezes the file's strings; the reworded comment of a
// refused edit, or text after the value, would not.
TEST(DirectiveCases, RubyJudgesTheMagicCommentRows) {
  ZERV_SKIP_UNLESS_TOOL("ruby", "--version");
  TempDir dir;
  const auto run = [&](const std::string& magic) {
    dir.write("t.rb", ruby_program(magic));
    const auto result = platform::run_process({"ruby", (dir.path() / "t.rb").string()});
    EXPECT_EQ(result.exit_code, 0) << result.err;
    return platform::strip(result.out);
  };
  for (const std::string& spelling : kFrozenSpellings)
    EXPECT_EQ(run(spelling), "frozen") << spelling;
  EXPECT_EQ(run("# Strings here."), "mutable");
  EXPECT_EQ(run("# frozen_string_literal: true # or maybe"), "mutable");
  EXPECT_EQ(run("# Editor settings -*- frozen_string_literal: true -*-"), "frozen");
}

// Linter switches: the switch and the rules it names stay; a reason beside them may change.
TEST(DirectiveCases, LinterSuppressions) {
  const std::string js = "console.log(1);\n";
  const std::string py = "import os\n";
  const std::vector<DirectiveCase> cases = {
      // ESLint: in a line comment only the two switches for one line.
      {"eslint-disable-next-line, rule changed", "a.js",
       "// eslint-disable-next-line no-console\n" + js, "1", "eslint-disable-next-line no-alert",
       "", "line 1 is a directive that ESLint reads (\"eslint-disable-next-line no-console\")"},
      {"eslint-disable-next-line, removed", "a.js", "// eslint-disable-next-line no-console\n" + js,
       "1", "Logs it.", "", "the edit would remove it"},
      {"eslint-disable-next-line, its reason reworded", "a.js",
       "// eslint-disable-next-line no-console -- debug output\n" + js, "1",
       "eslint-disable-next-line no-console -- debug output only",
       "// eslint-disable-next-line no-console -- debug output only\n" + js},
      {"/* eslint-disable */ removed", "a.js", "/* eslint-disable */\n" + js, "1", "Generated.", "",
       "ESLint reads (\"eslint-disable\")"},
      {"/* eslint-disable */ given a reason", "a.js", "/* eslint-disable */\n" + js, "1",
       "eslint-disable -- generated", "/* eslint-disable -- generated */\n" + js},
      {"/* global */ in a block comment", "a.js", "/* global window */\n" + js, "1",
       "global document", "", "ESLint reads (\"global window\")"},
      {"a plain comment made one", "a.js", "console.log(1); // Logs it.\n", "1",
       "eslint-disable-line", "", "the edit would make it a directive that ESLint reads"},
      {"// eslint-disable is no switch in a line comment", "a.js", "// eslint-disable all\n" + js,
       "1", "eslint-disable nothing", "// eslint-disable nothing\n" + js},
      {"TSLint", "a.ts", "// tslint:disable-next-line:no-any\nlet a: any = 1;\n", "1",
       "tslint:disable-next-line:no-unused", "", "TSLint reads"},
      {"Prettier", "a.ts", "// prettier-ignore\nlet a = [1,2];\n", "1",
       "prettier-ignore (keeps the table)", "", "Prettier reads (\"prettier-ignore\")"},
      {"Istanbul, switch changed", "a.js", "/* istanbul ignore next */\n" + js, "1",
       "istanbul ignore if", "", "Istanbul reads (\"istanbul ignore next\")"},
      {"Istanbul, reason added", "a.js", "/* istanbul ignore next */\n" + js, "1",
       "istanbul ignore next: only in browsers",
       "/* istanbul ignore next: only in browsers */\n" + js},
      {"TypeScript @ts-expect-error, reason reworded", "a.ts",
       "// @ts-expect-error: the stubs lag\nlet a: number = \"x\";\n", "1",
       "@ts-expect-error: the stubs are old",
       "// @ts-expect-error: the stubs are old\nlet a: number = \"x\";\n"},
      // golangci-lint.
      {"nolint, linter added", "a.go",
       "package main\n\nfunc f() {\n\tg() //nolint:errcheck // twice is fine\n}\n", "4",
       "nolint:errcheck,gosec // twice is fine", "", "golangci-lint reads (\"nolint:errcheck\")"},
      {"nolint, reason reworded", "a.go",
       "package main\n\nfunc f() {\n\tg() //nolint:errcheck // twice is fine\n}\n", "4",
       "nolint:errcheck // twice is harmless",
       "package main\n\nfunc f() {\n\tg() //nolint:errcheck // twice is harmless\n}\n"},
      // The Dart analyzer.
      {"ignore:", "a.dart", "// ignore: unused_import\nimport 'dart:io';\n", "1",
       "ignore: unused_import, unused_field", "", "the Dart analyzer reads"},
      {"ignore_for_file:", "a.dart", "// ignore_for_file: avoid_print\nvoid main() {}\n", "1",
       "Prints.", "", "the edit would remove it"},
      // flake8 and Ruff, Pylint, mypy.
      {"noqa, code added", "a.py", "x = 1  # noqa: E501\n", "1", "noqa: E501,W291", "",
       "flake8 and Ruff reads (\"noqa: E501\")"},
      {"NOQA in capitals", "a.py", "x = 1  # NOQA\n", "1", "Fine.", "", "flake8 and Ruff"},
      {"noqa after other text, the text reworded", "a.py", "x = 1  # long URL # noqa: E501\n", "1",
       "long URL kept # noqa: E501", "x = 1  # long URL kept # noqa: E501\n"},
      {"flake8: noqa", "a.py", "# flake8: noqa\n" + py, "1", "flake8 checks it", "",
       "flake8 and Ruff"},
      {"pylint:", "a.py", "x = 1  # pylint: disable=invalid-name\n", "1",
       "pylint: disable=too-many-locals", "", "Pylint reads (\"pylint: disable=invalid-name\")"},
      {"type: ignore with a code", "a.py", "x = f()  # type: ignore[attr-defined]\n", "1",
       "type: ignore", "", "mypy reads"},
      {"type: ignore, the note after it reworded", "a.py",
       "x = f()  # type: ignore  # the stubs lag\n", "1", "type: ignore  # the stubs are old",
       "x = f()  # type: ignore  # the stubs are old\n"},
      // RuboCop.
      {"rubocop:disable, cop changed", "a.rb", "x = 1 # rubocop:disable Style/Foo\n", "1",
       "rubocop:disable Style/Bar", "", "RuboCop reads (\"rubocop:disable Style/Foo\")"},
      {"rubocop:todo removed", "a.rb", "# rubocop:todo Metrics/AbcSize\ndef f; end\n", "1",
       "Too long.", "", "the edit would remove it"},
      // ShellCheck.
      {"shellcheck disable=", "a.sh", "# shellcheck disable=SC2086\necho $x\n", "1",
       "shellcheck disable=SC2086,SC2046", "", "ShellCheck reads (\"shellcheck disable=SC2086\")"},
      {"shellcheck source=", "a.sh", "# shellcheck source=lib.sh\n. \"$dir/lib.sh\"\n", "1",
       "Reads lib.sh.", "", "ShellCheck"},
      // sqlfluff.
      {"-- noqa", "a.sql", "SELECT a FROM t; -- noqa: LT01\n", "1", "noqa: LT01, RF02", "",
       "sqlfluff reads (\"noqa: LT01\")"},
      // PHPStan and Psalm, also inside a doc block.
      {"@phpstan-ignore-next-line", "a.php", "<?php\n// @phpstan-ignore-next-line\nf();\n", "2",
       "Ignored.", "", "PHPStan reads (\"@phpstan-ignore-next-line\")"},
      {"@psalm-suppress", "a.php", "<?php\n/** @psalm-suppress InvalidReturnType */\nf();\n", "2",
       "* @psalm-suppress InvalidArgument", "", "Psalm reads"},
      // SwiftLint.
      {"swiftlint:disable:next, rule changed", "a.swift",
       "// swiftlint:disable:next force_cast\nlet a = b as! C\n", "1",
       "swiftlint:disable:next force_try", "", "SwiftLint reads"},
      {"swiftlint:disable:next, reason reworded", "a.swift",
       "// swiftlint:disable:next force_cast - checked above\nlet a = b as! C\n", "1",
       "swiftlint:disable:next force_cast - checked two lines above",
       "// swiftlint:disable:next force_cast - checked two lines above\nlet a = b as! C\n"},
      // ktlint, Checkstyle, clang-tidy.
      {"ktlint-disable", "a.kotlin", "// ktlint-disable no-wildcard-imports\nimport a.*\n", "1",
       "ktlint-disable", "", "ktlint reads"},
      {"CHECKSTYLE:OFF, switched", "A.java", "class A {\n  // CHECKSTYLE:OFF\n  int a;\n}\n", "2",
       "CHECKSTYLE:ON", "", "Checkstyle reads (\"CHECKSTYLE:OFF\")"},
      {"CHECKSTYLE:OFF, text beside it reworded", "A.java",
       "class A {\n  // CHECKSTYLE:OFF generated code\n  int a;\n}\n", "2",
       "CHECKSTYLE:OFF code made by the tool",
       "class A {\n  // CHECKSTYLE:OFF code made by the tool\n  int a;\n}\n"},
      {"NOLINT, check changed", "a.cpp", "int x = f();  // NOLINT(bugprone-a)\n", "1",
       "NOLINT(bugprone-b)", "", "clang-tidy reads (\"NOLINT(bugprone-a)\")"},
      {"NOLINTNEXTLINE removed", "a.cpp",
       "// NOLINTNEXTLINE(readability-magic-numbers)\nint x = 42;\n", "1", "Magic.", "",
       "the edit would remove it"},
  };
  check_injection_cases(cases);
}

}  // namespace
}  // namespace zerv::remark_planter
