#include "platform/regex.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <tuple>
#include <vector>

namespace zerv::platform {
namespace {

std::vector<std::string> find_all(const Regex& regex, std::string_view subject,
                                  std::size_t group = 0, RegexScan* scan = nullptr) {
  std::vector<std::string> found;
  const RegexScan result = regex.for_each_match(
      subject, [&](const RegexMatch& match) { found.emplace_back(match.group(group)); });
  if (scan) *scan = result;
  return found;
}

TEST(Regex, ClassesFollowThePatternDialect) {
  struct Case {
    const char* pattern;
    std::string subject;
    bool matches;
  };
  const Case cases[] = {
      // Python counts U+001C..U+001F as white space, PCRE2 does not; U+180E the reverse.
      {R"(^\s$)", "\x1c", true},
      {R"(^\s$)", "\x1f", true},
      {R"(^\s$)", "\u180e", false},
      {R"(^\s$)", "\u3000", true},
      {R"(^[\s]$)", "\x1d", true},
      {R"(^\S$)", "\x1e", false},
      {R"(^\S$)", "\u180e", true},
      // \w: letters and digits of every script and "_", but no combining mark.
      {R"(^\w+$)", "变量_x9\u0663", true},
      {R"(^\w$)", "\u0301", false},
      {R"(^[\w.]+$)", "名字.py", true},
      {R"(^\W$)", "-", true},
      {R"(^\W$)", "é", false},
      // "." stops only at "\n": a carriage return is an ordinary character.
      {R"(^a.b$)", "a\rb", true},
      {R"(^a.b$)", "a\nb", false},
      {R"(x\Z)", "x\n", false},
      {R"(x$)", "x\n", true},
      {R"(\u00e9)", "é", true},
      {R"(\\s)", "\\s", true},
      // \v is the vertical tab alone; "{,n}" counts from zero.
      {R"(\v)", "\x0b", true},
      {R"(\v)", "\n", false},
      {R"([\v])", "\x0c", false},
      {R"(^a{,2}$)", "aa", true},
      {R"(^a{,2}$)", "", true},
      {R"(^a{,}$)", "aaaa", true},
      {R"(^a{,2}$)", "a{,2}", false},
      {R"(^a\{,2}$)", "a{,2}", true},
      {R"(^[{,2}]+$)", "{,2}", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(!find_all(Regex(c.pattern), c.subject).empty(), c.matches)
        << c.pattern << " on " << c.subject;
  }
}

TEST(Regex, FlagsChangeDotAndAnchors) {
  const std::string text = "a1\nb2\nc3";
  EXPECT_EQ(find_all(Regex(R"(^\w)"), text), (std::vector<std::string>{"a"}));
  EXPECT_EQ(find_all(Regex(R"(^\w)", kRegexMultiline), text),
            (std::vector<std::string>{"a", "b", "c"}));
  // "^" also matches after a final line feed, however the flag is given.
  EXPECT_EQ(find_all(Regex("^", kRegexMultiline), "a\n").size(), 2u);
  EXPECT_EQ(find_all(Regex("(?m)^$"), "a\n").size(), 1u);
  EXPECT_EQ(find_all(Regex("^"), "a\n").size(), 1u);
  EXPECT_EQ(find_all(Regex("1.b"), text), std::vector<std::string>{});
  EXPECT_EQ(find_all(Regex("1.b", kRegexDotAll), text), (std::vector<std::string>{"1\nb"}));
  EXPECT_EQ(find_all(Regex("A", kRegexIgnoreCase), "aA"), (std::vector<std::string>{"a", "A"}));
}

TEST(Regex, FindAllIsLeftToRightAndNonOverlapping) {
  EXPECT_EQ(find_all(Regex(R"(/\*(.*?)\*/)", kRegexDotAll), "/* a */ x /* b\n */ /* c", 1),
            (std::vector<std::string>{" a ", " b\n "}));
  EXPECT_EQ(find_all(Regex("aa"), "aaaaa"), (std::vector<std::string>{"aa", "aa"}));
  // Empty matches as Python's finditer gives them: one may follow a non-empty match at
  // its end, but never two at the same place.
  EXPECT_EQ(find_all(Regex("a*"), "ab"), (std::vector<std::string>{"a", "", ""}));
  EXPECT_EQ(find_all(Regex("x*"), "\u4e2d"), (std::vector<std::string>{"", ""}));
}

TEST(Regex, VisitorEndsTheSearchOnceItHasEnough) {
  bool enough = false;
  RegexHooks hooks;
  hooks.enough = &enough;
  std::vector<std::string> seen;
  const RegexScan scan = Regex("\\d").for_each_match(
      "1 2 3 4",
      [&](const RegexMatch& match) {
        seen.emplace_back(match.group(0));
        enough = seen.size() == 2;
      },
      hooks);
  EXPECT_EQ(seen, (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(scan, RegexScan::kComplete);
}

TEST(Regex, DeadlineEndsEvenAShortSearch) {
  // A find-all run once per candidate sees only a few matches each time: a deadline that
  // has passed still ends it, before its first match; one still ahead changes nothing.
  const auto now = std::chrono::steady_clock::now();
  for (const auto& [deadline, matches, result] :
       {std::tuple{now - std::chrono::seconds(1), 0u, RegexScan::kStopped},
        std::tuple{now + std::chrono::hours(1), 3u, RegexScan::kComplete}}) {
    RegexHooks hooks;
    hooks.deadline = deadline;
    std::size_t seen = 0;
    const RegexScan scan = Regex("\\d").for_each_match(
        "1 2 3", [&](const RegexMatch&) { ++seen; }, hooks);
    EXPECT_EQ(seen, matches);
    EXPECT_EQ(scan, result);
  }
}

TEST(Regex, GroupsThatTookNoPartAreUnset) {
  const Regex regex("(a)|(b)");
  std::vector<bool> first_set;
  regex.for_each_match("ab", [&](const RegexMatch& match) {
    first_set.push_back(match.matched(1));
    EXPECT_FALSE(match.matched(7));
    EXPECT_EQ(match.group(7), "");
  });
  EXPECT_EQ(first_set, (std::vector<bool>{true, false}));

  const auto groups = regex.search("xb");
  ASSERT_TRUE(groups);
  ASSERT_EQ(groups->size(), 3u);
  EXPECT_FALSE((*groups)[1]);
  EXPECT_EQ((*groups)[2], (std::pair<std::size_t, std::size_t>{1, 2}));
  EXPECT_FALSE(regex.search("xyz"));
  EXPECT_EQ(regex.capture_count(), 2u);
}

TEST(Regex, CatastrophicBacktrackingStopsAndKeepsEarlierMatches) {
  // Nested quantifiers over a long run of blanks try exponentially many splits; the match
  // limit ends the search instead of letting it run for hours.
  const Regex regex(R"((\d)|(?:\s+\s+)+!)");
  const std::string subject = "1 2 " + std::string(5000, ' ') + "3";
  RegexScan scan = RegexScan::kComplete;
  EXPECT_EQ(find_all(regex, subject, 1, &scan), (std::vector<std::string>{"1", "2"}));
  EXPECT_EQ(scan, RegexScan::kStopped);

  // A long but linear match on a large text is not cut short by the limit.
  const std::string large = "/*" + std::string(20'000'000, 'a') + "*/";
  EXPECT_EQ(find_all(Regex(R"(/\*(.*?)\*/)", kRegexDotAll), large, 0, &scan).size(), 1u);
  EXPECT_EQ(scan, RegexScan::kComplete);
}

TEST(Regex, CompiledOnceAndErrorsAreReported) {
  const Regex& first = Regex::cached("//(.*)");
  EXPECT_EQ(&first, &Regex::cached("//(.*)"));
  EXPECT_NE(&first, &Regex::cached("//(.*)", kRegexDotAll));

  try {
    Regex("(unclosed");
    FAIL() << "compiled a bad pattern";
  } catch (const RegexError& error) {
    EXPECT_NE(std::string(error.what()).find("(unclosed"), std::string::npos);
  }
  EXPECT_THROW(Regex(R"(\u12)"), RegexError);
  EXPECT_THROW(find_all(Regex("a"), "a\xff"), RegexError);
}

TEST(Regex, TranslatesOnlyTheDifferingEscapes) {
  const std::string space = Regex::translate_pattern(R"(\s)");
  EXPECT_EQ(space.front(), '[');
  EXPECT_NE(space.find(R"(\x{1c}-\x{20})"), std::string::npos);
  EXPECT_EQ(Regex::translate_pattern(R"([\w-])"), R"([\p{L}\p{N}_-])");
  EXPECT_EQ(Regex::translate_pattern(R"([]\s])").find("[]\\t"), 0u);
  EXPECT_EQ(Regex::translate_pattern(R"(\\w\d\(\*)"), R"(\\w\d\(\*)");
  EXPECT_EQ(Regex::translate_pattern(R"(\U0001F600)"), R"(\x{0001F600})");
}

}  // namespace
}  // namespace zerv::platform
