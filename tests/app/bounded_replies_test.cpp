// `zerv brief` against a service whose replies are nested too deeply or are far too large:
// the run ends with status 1 after one short error line, and never holds such a reply in
// memory. The built program runs against the fake service.
#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "platform/text.h"
#include "support/fake_ai_service.h"
#include "support/fixtures.h"

namespace zerv::testing {
namespace {

constexpr std::size_t kMiB = std::size_t{1} << 20;

struct BriefRun {
  int exit_code;
  std::string output;
  std::vector<std::string> lines;
  long peak_kib;  // the most memory zerv held resident
};

BriefRun brief_against(FakeAiService& service) {
  TempDir project;
  project.write("a.py", "x = 1\n");
  const auto result = run_zerv({.args = {"brief"},
                                .input = "task\n1\nn\n",
                                .cwd = project.path(),
                                .env = {{"AI_API_KEY", "k"},
                                        {"AI_API_URL", service.url()},
                                        {"AI_MODEL", "m"},
                                        {"ZERV_LANG", "en"}},
                                .wrapper = {ZERV_PROBE, "peak-rss"}});
  // The probe's report is the last line of the error output.
  std::string err = result.err;
  const std::size_t report = err.rfind("peak-rss-kib ");
  long peak = -1;
  if (report != std::string::npos) {
    peak = std::stol(err.substr(report + 13));
    err.erase(report);
  }
  const std::string output = result.out + err;
  // The loading animation redraws its line after a carriage return: each drawing counts as
  // a line of its own.
  std::string lines = output;
  std::replace(lines.begin(), lines.end(), '\r', '\n');
  return {result.exit_code, output, platform::split_lines_lf(lines), peak};
}

// The lines that end with `text`: piped answers are not echoed, so the first line printed
// after a prompt follows the prompt on its line.
std::size_t count_of(const std::vector<std::string>& lines, const std::string& text) {
  return static_cast<std::size_t>(std::count_if(
      lines.begin(), lines.end(), [&](const std::string& line) { return line.ends_with(text); }));
}

std::size_t longest(const std::vector<std::string>& lines) {
  std::size_t most = 0;
  for (const std::string& line : lines) most = std::max(most, line.size());
  return most;
}

TEST(BoundedReplies, NestingPastTheBoundIsOneParseErrorLine) {
  for (const std::size_t depth : {40000, 100000}) {
    FakeAiService service;
    service.reply_chat(FakeAiService::chat("{\"files\": [" + std::string(depth, '[') +
                                           std::string(depth, ']') + "]}"));
    const BriefRun run = brief_against(service);
    EXPECT_EQ(run.exit_code, 1) << depth << "\n" << run.output;
    EXPECT_EQ(count_of(run.lines,
                       "Failed to parse AI response as JSON: JSON nested deeper than 512 levels"),
              1u)
        << depth << "\n"
        << run.output;
    EXPECT_LT(longest(run.lines), 300u) << depth << "\n" << run.output;
  }
}

TEST(BoundedReplies, RepliesPastTheSizeBoundAreStoppedWithOneLineAndLittleMemory) {
  const std::string too_large =
      "Error during analysis: API call failed: The reply is larger than 16 MiB; its transfer "
      "was stopped";
  const std::string selection = R"({"files": ["a.py"]})";
  const std::string answer_head =
      R"({"choices": [{"index": 0, "message": {"role": "assistant", "content": ")";
  struct Case {
    const char* what;
    std::vector<FakeReply> replies;
    std::string line;
  };
  const std::vector<Case> cases = {
      {"100 MB of brackets, chunked", {FakeAiService::streamed("", '[', 100 * kMiB)}, too_large},
      {"a valid 100 MB answer, its length announced",
       {FakeAiService::chat(selection),
        FakeAiService::streamed(answer_head, 'x', 100 * kMiB, true)},
       "Error during prompt generation: API call failed: The reply is larger than 16 MiB; its "
       "transfer was stopped"},
      {"an endless chunked body (cut off by the service at 1 GiB)",
       {FakeAiService::streamed(answer_head, 'x', 1024 * kMiB)},
       too_large},
  };
  // A run with small replies tells what zerv holds anyway: in a sanitized build, far more
  // than in a plain one, where the whole bound of 100 MB applies.
  FakeAiService small;
  small.reply_chat(FakeAiService::chat(selection));
  small.reply_chat(FakeAiService::chat("fine"));
  const BriefRun usual = brief_against(small);
  ASSERT_EQ(usual.exit_code, 0) << usual.output;
  ASSERT_GT(usual.peak_kib, 0);
#if defined(__SANITIZE_ADDRESS__)
  const long limit_kib = usual.peak_kib + 100 * 1024;
#else
  const long limit_kib = 100 * 1024;
#endif
  for (const Case& c : cases) {
    FakeAiService service;
    for (const FakeReply& reply : c.replies) service.reply_chat(reply);
    const BriefRun run = brief_against(service);
    EXPECT_EQ(run.exit_code, 1) << c.what << "\n" << run.output;
    EXPECT_EQ(count_of(run.lines, c.line), 1u) << c.what << "\n" << run.output;
    EXPECT_LT(longest(run.lines), 300u) << c.what << "\n" << run.output;
    EXPECT_LT(run.peak_kib, limit_kib) << c.what << "\n" << run.output;
  }
}

}  // namespace
}  // namespace zerv::testing
