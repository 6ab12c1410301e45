#include "platform/gitignore.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/fixtures.h"
#include "support/outside_tool.h"

namespace zerv::platform {
namespace {

TEST(Wildmatch, GitPathnameRules) {
  struct Case {
    const char* glob;
    const char* text;
    bool match;
  };
  const Case cases[] = {
      {"foo", "foo", true},
      {"foo", "bar", false},
      {"", "", true},
      {"???", "foo", true},
      {"??", "foo", false},
      {"*", "foo", true},
      {"f*", "foo", true},
      {"*f", "foo", false},
      {"*foo*", "foo", true},
      {"*ob*a*r*", "foobar", true},
      {"*ab", "aaaaaaabababab", true},
      {"foo\\*", "foo*", true},
      {"foo\\*bar", "foobar", false},
      {"f\\\\oo", "f\\oo", true},
      {"foo\\", "foo\\", false},  // a trailing backslash matches nothing
      {"*[al]?", "ball", true},
      {"[ten]", "ten", false},
      {"**[!te]", "ten", true},
      {"**[!ten]", "ten", false},
      {"t[a-g]n", "ten", true},
      {"t[!a-g]n", "ten", false},
      {"t[!a-g]n", "ton", true},
      {"t[^a-g]n", "ton", true},
      {"a[]]b", "a]b", true},
      {"a[]-]b", "a-b", true},
      {"a[]-]b", "a]b", true},
      {"a[]-]b", "aab", false},
      {"a[]a-]b", "aab", true},
      {"]", "]", true},
      {"[abc", "[abc", false},  // an unclosed class matches nothing
      {"[\\]]", "]", true},
      {"[[:alpha:]][[:digit:]][[:upper:]]", "a1B", true},
      {"[[:digit:][:upper:][:space:]]", "a", false},
      {"[[:digit:][:upper:][:space:]]", "A", true},
      {"[[:digit:][:upper:][:spaci:]]", "1", false},  // unknown class name
      {"[a-c[:digit:]x-z]", "5", true},
      {"[a-c[:digit:]x-z]", "y", true},
      {"[a-c[:digit:]x-z]", "q", false},
      {"[[:xdigit:]]", "f", true},
      {"[[:alpha:]]", "\u00e9", false},  // the POSIX classes are ASCII
      // "*", "?" and classes stop at "/".
      {"foo*bar", "foo/baz/bar", false},
      {"foo**bar", "foo/baz/bar", false},
      {"foo?bar", "foo/bar", false},
      {"foo[/]bar", "foo/bar", false},
      {"foo[!a]bar", "foo/bar", false},
      {"*/foo", "bar/baz/foo", false},
      {"*/*", "a/b", true},
      // "**" between slashes or at an end spans directories.
      {"foo/**/bar", "foo/baz/bar", true},
      {"foo/**/**/bar", "foo/baz/bar", true},
      {"foo/**/bar", "foo/b/a/z/bar", true},
      {"foo/**/bar", "foo/bar", true},
      {"**/foo", "foo", true},
      {"**/foo", "XXX/foo", true},
      {"**/foo", "bar/baz/foo", true},
      {"**/bar*", "foo/bar/baz", false},
      {"**/bar/*", "deep/foo/bar/baz", true},
      {"**/bar/*", "deep/foo/bar", false},
      {"**/bar/**", "deep/foo/bar/baz/", true},
      {"*/bar/**", "foo/bar/baz/x", true},
      {"*/bar/**", "deep/foo/bar/baz/x", false},
      {"**/bar/*/*", "deep/foo/bar/baz/x", true},
      {"f[^eiu][^eiu][^eiu][^eiu][^eiu]r", "foo-bar", true},
      {"-*-*-*-*-*-*-12-*-*-*-m-*-*-*", "-adobe-courier-bold-o-normal--12-120-75-75-m-70-iso8859-1",
       true},
      {"-*-*-*-*-*-*-12-*-*-*-m-*-*-*", "-adobe-courier-bold-o-normal--12-120-75-75-X-70-iso8859-1",
       false},
      // Characters, not bytes.
      {"?.c", "\u00e9.c", true},
      {"??.c", "\u00e9.c", false},
      {"[\u00e9-\u00eb]", "\u00ea", true},
      {"?", "\xff", true},
      {"\xEF\xBF\xBD", "\xff", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(wildmatch(c.glob, c.text), c.match) << c.glob << " vs " << c.text;
  }
}

TEST(Wildmatch, StarsAgainstALongNonMatchEndQuickly) {
  // Every star would retry every position without git's early abort.
  const std::string glob = "*a*b*c*d*e*f*g*h*i*j*k*l*m*n*o*p*q*r*s*t*u*v*w*x*y*z*";
  EXPECT_FALSE(wildmatch(glob, std::string(5000, 'a') + "bcdefghijklmnopqrstuvwxy"));
}

struct PathCase {
  std::vector<std::string> lines;
  const char* path;
  bool excluded;
  bool as_git = true;  // false where the matcher departs from git on purpose
};

const std::vector<std::string> kMixedLines = {
    "*.log",       "!debug*", "/logs/", "build",       "!**/keep.log", "[Tt]mp*",   "*~",
    "src/**/gen/", "x?z",     "*.json", "!/data.json", "x[ab]c",       "**/c*/out",
};

const std::vector<PathCase>& path_cases() {
  static const std::vector<PathCase> cases = {
      // A trailing "/" covers what lies below a directory of that name, never the bare name.
      {{"build/"}, "build", false},
      {{"build/"}, "build/x.o", true},
      {{"build/"}, "lib/build/x.o", true},
      {{"build/"}, "lib/build", false},
      // No "/": the name at any depth, and everything below it.
      {{"build"}, "build", true},
      {{"build"}, "src/build", true},
      {{"build"}, "src/build/y/z", true},
      {{"build"}, "buildx", false},
      {{"build"}, "rebuild", false},
      {{"*.log"}, "a.log", true},
      {{"*.log"}, "d/e/a.log", true},
      {{"*.log"}, "x.log/inner", true},
      {{"*.log"}, ".log", true},
      {{"*.log"}, "a.logx", false},
      {{"*.LOG"}, "a.log", false},
      {{"foo*"}, "a/foobar/b", true},
      // A leading or inner "/" anchors at the root.
      {{"/dist"}, "dist", true},
      {{"/dist"}, "dist/a.js", true},
      {{"/dist"}, "src/dist", false},
      {{"/dist/"}, "dist", false},
      {{"/dist/"}, "dist/a", true},
      {{"docs/*.md"}, "docs/a.md", true},
      {{"docs/*.md"}, "docs/x/a.md", false},
      {{"docs/*.md"}, "src/docs/a.md", false},
      {{"docs/*.md"}, "docs/a.md/z", true},
      {{"a/*"}, "a", false},
      {{"a/*"}, "a/b/c", true},
      {{"a/*/c"}, "a/b/d/c", false},
      {{"src/gen"}, "src/generated", false},
      {{"src/gen"}, "src/gen/x", true},
      // "**".
      {{"**/foo"}, "a/b/foo", true},
      {{"**/foo"}, "foo/bar", true},
      {{"a/**/b"}, "a/b", true},
      {{"a/**/b"}, "a/x/y/b/z", true},
      {{"a/**/b"}, "a/xb", false},
      {{"abc/**"}, "abc", false},
      {{"abc/**"}, "abc/x/y", true},
      {{"**"}, "anything/at/all", true},
      // A literal right before "**/": git matches the rest after the plain start, so the
      // "**/" may stand for no directory at all.
      {{"b**/c"}, "bc", true},
      {{"b**/c"}, "b/c", true},
      {{"b**/c"}, "bxx/c", true},
      {{"b**/c"}, "b/x/c", true},
      {{"b**/c"}, "b/ba/b/ba", false},
      {{"b**//"}, "b/ba/b/ba", true},
      {{"b**//"}, "b/c", true},
      {{"b**//"}, "bc", false},
      {{"b**//"}, "b", false},
      {{"a**/b"}, "axb", false},
      {{"a**/b"}, "ab/c", true},
      {{"a**/b"}, "x/ab", false},
      {{"/a**/b"}, "ab", true},
      {{"x/a**/b"}, "x/ab", true},
      {{"x/a**/b"}, "ab", false},
      {{"a?**/b"}, "ax/b", true},
      {{"a?**/b"}, "a/x/b", false},
      {{"a*/**/b"}, "ab", false},
      {{"a\\**/b"}, "a*/b", true},
      {{"a\\**/b"}, "ab", false},
      {{"a/b**/c"}, "a/bc", true},
      {{"a/b**/"}, "a/b/c", true},
      {{"a/b**/"}, "a/b", false},
      {{"doc**/x"}, "docx", true},
      {{"doc**/x"}, "docs/x", true},
      // The last match decides. A "!" line brings back even a file below an excluded
      // directory, where git would not.
      {{"build/", "!build/keep.txt"}, "build/keep.txt", false, false},
      {{"build/", "!build/keep.txt"}, "build/other.txt", true},
      {{"build", "!build/keep.txt"}, "build", true},
      {{"build", "!build/keep.txt"}, "build/keep.txt", false, false},
      {{"!a.txt", "*.txt"}, "a.txt", true},
      {{"*.txt", "!a.txt"}, "d/a.txt", false},
      {{"*.txt", "!a.txt"}, "b.txt", true},
      // Patterns of every kind in one list: the last one that matches decides, whichever
      // fixed text (whole name, start, end, first name of a rooted path, none) it has.
      {kMixedLines, "app.log", true},
      {kMixedLines, "src/debug.log", false},
      {kMixedLines, "keep.log", false},
      {kMixedLines, "logs/a.txt", true},
      {kMixedLines, "src/logs/a.txt", false},
      {kMixedLines, "src/build", true},
      {kMixedLines, "rebuild", false},
      {kMixedLines, "Tmpfile", true},
      {kMixedLines, "xtmp", false},
      {kMixedLines, "notes~", true},
      {kMixedLines, "src/a/gen/x.c", true},
      {kMixedLines, "gen/x.c", false},
      {kMixedLines, "xyz", true},
      {kMixedLines, "xz", false},
      {kMixedLines, "data.json", false},
      {kMixedLines, "lib/data.json", true},
      {kMixedLines, "lib/data.json.bak", false},
      {kMixedLines, "x[ab]c", false},
      {kMixedLines, "xbc", true},
      {kMixedLines, "a/cache/out", true},
      {kMixedLines, "cache/out/x", true},
      {kMixedLines, "a/out", false},
      // Escapes, comments and blanks as git reads them.
      {{"\\#x"}, "#x", true},
      {{"#x"}, "#x", false},
      {{"\\!x"}, "!x", true},
      {{"!x"}, "x", false},
      {{"a.txt   "}, "a.txt", true},
      {{"a.txt\\ "}, "a.txt ", true},
      {{"a.txt\\ "}, "a.txt", false},
      {{"  a.txt"}, "a.txt", false},
      {{"  a.txt"}, "  a.txt", true},
      {{"\\*"}, "*", true},
      {{"\\*"}, "a", false},
      {{"[abc"}, "[abc", false},
      {{"a\\"}, "a", false},
      {{"/"}, "x", false},
      {{"!"}, "x", false},
      {{}, "x", false},
      // Names that are not UTF-8 are matched byte by byte, an invalid byte as one character.
      {{"?.c"}, "\xff.c", true},
      {{"*.c"}, "dir\xfe/a.c", true},
  };
  return cases;
}

TEST(GitignoreMatcher, PathTextRules) {
  for (const PathCase& c : path_cases()) {
    const GitignoreMatcher matcher(c.lines);
    std::string lines;
    for (const auto& line : c.lines) lines += "[" + line + "]";
    EXPECT_EQ(matcher.is_excluded(c.path), c.excluded) << lines << " vs " << c.path;
  }
}

TEST(GitignoreMatcher, PathTextRulesAgreeWithGit) {
  ZERV_SKIP_UNLESS_TOOL("git", "--version");
  // Paths that do not exist are files to git, as every path text is to the matcher.
  const testing::GitRepo repo;
  for (const PathCase& c : path_cases()) {
    if (!c.as_git) continue;
    std::string content;
    for (const auto& line : c.lines) content += line + "\n";
    repo.write(".gitignore", content);
    const platform::ProcessResult result =
        testing::run_in(repo.path(), {"git", "-c", "core.excludesFile=/dev/null", "check-ignore",
                                      "--no-index", "-q", "--", c.path});
    ASSERT_TRUE(result.exit_code == 0 || result.exit_code == 1) << result.err;
    EXPECT_EQ(result.exit_code == 0, c.excluded) << content << " vs " << c.path;
  }
}

TEST(GitignoreMatcher, CommentsBlanksAndEmptyPatternsTakeNoPlace) {
  EXPECT_EQ(GitignoreMatcher({"", "#a", "/", "!", "x", "!y/"}).size(), 2u);
}

}  // namespace
}  // namespace zerv::platform
