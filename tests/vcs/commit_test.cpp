/*
 * Tests the commit workflow. It checks the fixed prompt pieces and how commit_prompt joins them.
 * It checks generate_commit_message against a fake AI service: trimming, fence removal, dropped
 * control and invisible characters, and HTML or error replies. It drives commit_changes with
 * scripted console answers in a real temporary repository. WithFakeAi supplies the service and the
 * animation frames; Commit adds a first commit and an end-to-end run of the built binary. Each
 * reply is queued with reply_chat before the call that uses it. Console answers are used in prompt
 * order: staging question (only when nothing is staged), message question, push question, closing
 * pause.
 */
#include <filesystem>
#include <memory>
#include <nlohmann/json.hpp>

#include "platform/errors.h"
#include "spinner/spinner_kit.h"
#include "support/fake_ai_service.h"
#include "support/fake_ai_settings.h"
#include "vcs/git_call.h"
#include "vcs/vcs_fixture.h"
#include "vcs/vcs_tasks.h"

namespace zerv::vcs_tasks {
namespace {

using testing::FakeAiService;

// The heading commit_changes prints first: a blank line, then the title between two rules of 60
// '=' characters.
const std::string kBanner =
    "\n" + std::string(60, '=') + "\nCommit Changes\n" + std::string(60, '=') + "\n";
// Scripted-console outputs below end with this prompt and no line break after it.
const std::string kPause = "Press Enter to continue...";
// Printed when the key or the address is missing or empty. The workflow then asks nothing but the
// closing pause.
const std::string kNoConfig = "Please configure AI settings first to generate commit messages.\n";

// The AI settings point at a fake service; the animation draws into `frames`.
class WithFakeAi : public RepoTest, protected testing::FakeAiSettings {
 protected:
  // Gives the prompt text of the request-th recorded chat request. The checks require exactly one
  // user message, so the whole prompt lies in that message's content. at() throws when fewer
  // requests were recorded.
  std::string prompt_of(std::size_t request) const {
    const auto body = service.requests().at(request).json();
    EXPECT_EQ(body["messages"].size(), 1u);
    EXPECT_EQ(body["messages"][0]["role"], "user");
    return body["messages"][0]["content"].get<std::string>();
  }
  // Counts every request the fake service recorded, so a test can show that nothing was sent.
  std::size_t chat_requests() const { return service.requests().size(); }
};

// Lengths are counted in code points with cp_length, not bytes, since two pieces hold Chinese
// text. commit_prompt must put the diff between the output rules and the format guide.
TEST(CommitPrompt, FixedPiecesHaveTheirLengthsAndShape) {
  EXPECT_EQ(platform::cp_length(COMMIT_PROMPT_HEADER), 298u);
  EXPECT_EQ(platform::cp_length(COMMIT_CUSTOM_INSTRUCTIONS), 162u);
  EXPECT_EQ(platform::cp_length(COMMIT_OUTPUT_RULES), 373u);
  EXPECT_EQ(platform::cp_length(COMMIT_FORMAT_GUIDE), 2136u);
  EXPECT_TRUE(COMMIT_PROMPT_HEADER.starts_with("# Conventional Commit Message Generator\n"));
  EXPECT_TRUE(COMMIT_PROMPT_HEADER.ends_with("the specification.\n\n"));
  EXPECT_TRUE(
      COMMIT_CUSTOM_INSTRUCTIONS.starts_with("\n自定义指令：生成中文和英文两个版本的提交信息"));
  EXPECT_TRUE(
      COMMIT_CUSTOM_INSTRUCTIONS.ends_with("\n\n请分析以下git diff内容并生成合适的提交信息："));
  EXPECT_TRUE(COMMIT_OUTPUT_RULES.starts_with("\n\n## CRITICAL: Commit Message Output Rules\n"));
  EXPECT_TRUE(COMMIT_OUTPUT_RULES.ends_with("to be committed:\n\n"));
  EXPECT_TRUE(COMMIT_FORMAT_GUIDE.starts_with("\n\n## Conventional Commits Format\n"));
  EXPECT_TRUE(COMMIT_FORMAT_GUIDE.ends_with(
      "\n\n必须生成英文和中文两个版本,换行隔开每个语言的版本,提交信息要简洁,英文在上中文在下"));
  // The format guide opens with two line breaks and holds 61 more.
  EXPECT_EQ(count_of(std::string(COMMIT_FORMAT_GUIDE), "\n"), 2u + 61u);
  EXPECT_EQ(commit_prompt("DIFF"),
            std::string(COMMIT_PROMPT_HEADER) + std::string(COMMIT_CUSTOM_INSTRUCTIONS) +
                std::string(COMMIT_OUTPUT_RULES) + "DIFF" + std::string(COMMIT_FORMAT_GUIDE));
}

using CommitMessage = WithFakeAi;

// The reply is padded on both sides with ideographic spaces, no-break spaces and newlines.
// Trimming removes all of them but keeps the blank line inside. The diff, with its carriage return
// and non-ASCII character, reaches the prompt unchanged.
TEST_F(CommitMessage, OneUserMessageCarriesTheWholeDiffAndTheReplyIsTrimmed) {
  auto reply = FakeAiService::chat("\u3000 \n\u00a0feat: add x\n\n添加 x\u00a0\n \u3000");
  // The reply waits until the animation shows, so it is drawn while the request runs.
  reply.on_receive = [frames = frames] {
    frames->wait_for("Generating commit message with AI...");
  };
  service.reply_chat(reply);
  const std::string diff = "diff --git a/x b/x\n+\u00e9 \r\n\n";
  EXPECT_EQ(generate_commit_message(diff), "feat: add x\n\n添加 x");
  ASSERT_EQ(chat_requests(), 1u);
  EXPECT_EQ(prompt_of(0), commit_prompt(diff));
  const auto body = service.requests()[0].json();
  EXPECT_EQ(body["model"], "fake-model");
  // The animation draws into frames, so nothing of it reaches out().
  EXPECT_EQ(out(), "");

  // No reply is queued for this call, so the fake service answers with its default content. An
  // empty diff is still sent.
  EXPECT_EQ(generate_commit_message(""), FakeAiService::kDefaultChatContent);
  EXPECT_EQ(prompt_of(1), commit_prompt(""));
}

// A fence is dropped only when it wraps the whole reply. The first line must be three or more
// backticks (a tag may follow). The last line must be at least as many backticks. No other fence
// may lie between them. Replies are kept as they are in each of these cases: two backticks, a
// shorter closing run, text after the closing run, no closing line, a fence on one line, or fences
// around only part of the text.
TEST_F(CommitMessage, AFenceAroundTheWholeMessageIsDropped) {
  const std::pair<std::string, std::string> cases[] = {
      {"```\nfeat(app): add trailing comment\n```", "feat(app): add trailing comment"},
      {"```text\nfeat: x\n\n中文：x\n```\n", "feat: x\n\n中文：x"},
      {" ````git \n\nfix: y\n`````  ", "fix: y"},
      {"```\r\nfix: crlf\r\n```\r\n", "fix: crlf"},
      // Not a message wrapped whole: kept as it is.
      {"feat: x\n```\ncode\n```", "feat: x\n```\ncode\n```"},
      {"```\na\n```\n\n```\nb\n```", "```\na\n```\n\n```\nb\n```"},
      {"```feat: x```", "```feat: x```"},
      {"```\nfeat: x", "```\nfeat: x"},
      {"``\nx\n``", "``\nx\n``"},
      {"````\nx\n```", "````\nx\n```"},
      {"```\nx\n``` y", "```\nx\n``` y"},
  };
  for (const auto& [reply, message] : cases) {
    service.reply_chat(FakeAiService::chat(reply));
    EXPECT_EQ(generate_commit_message("d"), message) << reply;
  }
}

// With AI_API_KEY removed, the call returns nothing before any request is sent and before the
// animation starts, so frames stays empty.
TEST_F(CommitMessage, WithoutSettingsNothingIsSent) {
  testing::ScopedEnv no_key("AI_API_KEY", std::nullopt);
  EXPECT_EQ(generate_commit_message("diff"), std::nullopt);
  EXPECT_EQ(out(), kNoConfig);
  EXPECT_EQ(chat_requests(), 0u);
  EXPECT_EQ(frames->text(), "");
}

// An HTML marker near the start makes the reply count as an outage page. After 95 filler
// characters "<html>" is caught; after 96 it is not. The filler is counted in characters: 95
// Chinese ones, 285 bytes, are still caught. A lowercase doctype followed by text is kept. A
// completion with no choices is a response error, and a blank reply gives an empty message with
// nothing printed.
TEST_F(CommitMessage, HtmlAndMalformedRepliesGiveTheirLine) {
  const std::string x95(95, 'x');
  std::string chinese95;
  for (int i = 0; i < 95; ++i) chinese95 += "中";
  struct Case {
    testing::FakeReply reply;
    std::optional<std::string> result;
    std::string printed;
  };
  const Case cases[] = {
      {FakeAiService::chat("<!DOCTYPE html><p>502</p>"), std::nullopt,
       "✗ AI service temporarily unavailable\n"},
      {FakeAiService::chat(x95 + "<html>"), std::nullopt, "✗ AI service temporarily unavailable\n"},
      // Characters, not bytes: 95 Chinese characters are 285 bytes.
      {FakeAiService::chat(chinese95 + "<html>"), std::nullopt,
       "✗ AI service temporarily unavailable\n"},
      {FakeAiService::chat(x95 + "x<html>"), x95 + "x<html>", ""},
      {FakeAiService::chat("<!doctype html> fix: y"), "<!doctype html> fix: y", ""},
      {FakeAiService::json(
           {{"id", "c"}, {"object", "chat.completion"}, {"choices", nlohmann::json::array()}}),
       std::nullopt, "✗ AI response error\n"},
      {FakeAiService::chat("   \n "), "", ""},
  };
  for (const auto& c : cases) {
    service.reply_chat(c.reply);
    // Each case gets its own scripted console, so printed holds only that call's output.
    platform::ScriptedConsole local;
    platform::ConsoleOverride use(local);
    EXPECT_EQ(generate_commit_message("d"), c.result) << c.reply.body;
    EXPECT_EQ(local.output(), c.printed) << c.reply.body;
  }
}

// A 500 reply yields no message and exactly one printed line, which starts with the fixed error
// prefix.
TEST_F(CommitMessage, ErrorsBecomeOneLine) {
  service.reply_chat(FakeAiService::error(500, "upstream broke"));
  EXPECT_EQ(generate_commit_message("d"), std::nullopt);
  EXPECT_TRUE(out().starts_with("Error generating commit message with AI: ")) << out();
  EXPECT_EQ(count_of(out(), "\n"), 1u) << out();
}

// Each test starts from a repository whose only commit, "first", adds a.txt.
class Commit : public WithFakeAi {
 protected:
  Commit() { repo.commit_file("a.txt", "a\n", "first"); }
  // %B prints the raw message, which git stores with a trailing newline, and log adds one more, so
  // "x" reads back as "x\n\n".
  std::string head_message() const { return repo.git({"log", "-1", "--format=%B"}); }
  std::string head_subject() const {
    return platform::strip(repo.git({"log", "-1", "--format=%s"}));
  }
  // `zerv git commit` in the repository, staging everything, accepting the message and
  // declining the push.
  platform::ProcessResult commit_end_to_end() const {
    // The fourth line answers the closing pause. Only the key and the address of the fake service
    // are added to run_zerv's environment.
    return testing::run_zerv(
        {.args = {"git", "commit"},
         .input = "y\n\nn\n\n",
         .cwd = repo.path(),
         .env = {{"AI_API_KEY", "sk-commit-test-key"}, {"AI_API_URL", service.url()}}});
  }
};

// a.txt has one staged and one unstaged line. Only the staged diff goes into the prompt and the
// commit. With something staged there is no staging question, so the answers are: accept, decline
// the push, pause.
TEST_F(Commit, StagedChangesAreCommittedWithoutTheStagingQuestion) {
  repo.write("a.txt", "a\nstaged\n");
  repo.git({"add", "a.txt"});
  repo.write("a.txt", "a\nstaged\nnot staged\n");
  const std::string staged = repo.git({"diff", "--cached"});
  service.reply_chat(FakeAiService::chat("feat: stage it\n\nfeat: 暂存"));
  answers({"", "n", ""});
  commit_changes();

  EXPECT_EQ(prompt_of(0), commit_prompt(staged));
  const std::string rule40(40, '-');
  EXPECT_TRUE(out().starts_with(kBanner + "正在检查更改...\n发现以下更改：\n" + staged + "\n\n" +
                                "\nAI-generated commit message:\n" + rule40 +
                                "\nfeat: stage it\n\nfeat: 暂存\n" + rule40 +
                                "\nAccept this message and commit? [Y/n/R (regenerate)]: " +
                                "\nChanges committed successfully!\nGit output: [main "))
      << out();
  // Declining the push leads straight to the closing pause.
  EXPECT_TRUE(
      out().ends_with(" 1 file changed, 1 insertion(+)\n\n"
                      "Commit successful! Do you want to push to remote repository? [Y/n]: " +
                      kPause))
      << out();
  EXPECT_EQ(head_message(), "feat: stage it\n\nfeat: 暂存\n\n");
  EXPECT_EQ(repo.read("a.txt"), "a\nstaged\nnot staged\n");
  EXPECT_NE(repo.git({"diff"}), "");  // the unstaged line stays uncommitted
}

// A clean tree asks nothing but the pause and sends no request.
TEST_F(Commit, NothingToCommit) {
  answers({""});
  commit_changes();
  EXPECT_EQ(out(), kBanner +
                       "正在检查更改...\nNo staged changes found.\n"
                       "No staged changes found to commit.\n" +
                       kPause);
  EXPECT_EQ(chat_requests(), 0u);
}

TEST_F(Commit, UnstagedChangesAreShownAndStagedOnAYes) {
  repo.write("a.txt", "a\nchanged\n");
  const std::string unstaged = repo.git({"diff"});
  // Any answer other than a yes, whether "n" or a word such as "later", cancels the commit and
  // leaves the index as it was.
  for (const std::string no : {"n", "later"}) {
    platform::ScriptedConsole local({no, ""});
    platform::ConsoleOverride use(local);
    commit_changes();
    EXPECT_EQ(local.output(), kBanner +
                                  "正在检查更改...\nNo staged changes found.\n"
                                  "Found the following unstaged changes:\n" +
                                  unstaged +
                                  "\nDo you want to stage and commit all these changes? [Y/n]: "
                                  "Commit cancelled.\n" +
                                  kPause);
  }
  EXPECT_EQ(repo.git({"diff", "--cached"}), "");

  // The Chinese "是" counts as a yes at the staging question. The prompt then holds exactly the
  // diff that was committed, as git show HEAD prints it.
  answers({"是", "", "n", ""});
  commit_changes();
  EXPECT_NE(out().find("正在暂存所有更改...\n发现以下更改：\n"), std::string::npos) << out();
  ASSERT_EQ(chat_requests(), 1u);
  EXPECT_EQ(prompt_of(0), commit_prompt(repo.git({"show", "HEAD", "--format="})));
  EXPECT_EQ(head_subject(), FakeAiService::kDefaultChatContent);
}

// Untracked files are listed under their own heading and staged with the rest. A file excluded
// through .git/info/exclude is neither listed nor staged.
TEST_F(Commit, NewFilesAreListedAndOfferedForStaging) {
  repo.write("new.txt", "brand new\n");
  repo.write("ignored.log", "x\n");
  repo.write(".git/info/exclude", "*.log\n");
  answers({"", "", "n", ""});
  commit_changes();
  EXPECT_NE(out().find("No staged changes found.\nFound the following unstaged changes:\n"
                       "Untracked files:\n    new.txt\n\nDo you want to stage"),
            std::string::npos)
      << out();
  EXPECT_EQ(out().find("ignored.log"), std::string::npos);
  EXPECT_EQ(repo.git({"show", "HEAD:new.txt"}), "brand new\n");
  EXPECT_NE(prompt_of(0).find("+brand new\n"), std::string::npos);

  // The heading follows the interface language.
  lingua::set_language("zh");
  repo.write("second.txt", "x\n");
  // Declining the staging question leaves second.txt untracked. Only the heading's language is
  // checked here.
  answers({"n", ""});
  commit_changes();
  EXPECT_NE(out().find("未跟踪的文件：\n    second.txt\n\n"), std::string::npos) << out();
}

TEST_F(Commit, NewFilesWithNonAsciiNamesAreListedReadably) {
  repo.write("新文件.txt", "x\n");
  repo.write("données é.txt", "x\n");
  repo.write("caf\xe9.txt", "x\n");  // not UTF-8: its byte is shown as git escapes it
  answers({"n", ""});
  commit_changes();
  // UTF-8 names appear as they are. The lone byte \xe9 is not valid UTF-8, so it appears as git's
  // quoted octal escape \351.
  EXPECT_NE(out().find("Untracked files:\n"
                       "    \"caf\\351.txt\"\n"
                       "    données é.txt\n"
                       "    新文件.txt\n\n"),
            std::string::npos)
      << out();
}

// a.txt is staged, so the first answer meets the message question. There "是" is rejected, unlike
// at the staging question. "R" asks again with an identical prompt, "yes" accepts the second
// message, "n" declines the push and "" answers the pause.
TEST_F(Commit, RegenerateAsksAgainWithTheSameDiff) {
  repo.write("a.txt", "b\n");
  repo.git({"add", "a.txt"});
  service.reply_chat(FakeAiService::chat("fix: one"));
  service.reply_chat(FakeAiService::chat("fix: two"));
  answers({"是", "R", "yes", "n", ""});
  commit_changes();
  ASSERT_EQ(chat_requests(), 2u);
  EXPECT_EQ(prompt_of(0), prompt_of(1));
  // "是" is no answer here: the question comes again, the message is not shown again.
  EXPECT_NE(out().find("[Y/n/R (regenerate)]: Invalid choice. Please try again.\n"
                       "Accept this message and commit? [Y/n/R (regenerate)]: "
                       "Commit message regenerated.\n\nAI-generated commit message:\n"),
            std::string::npos)
      << out();
  EXPECT_EQ(count_of(out(), "fix: one"), 1u);
  EXPECT_EQ(head_subject(), "fix: two");
}

// The message holds quotes, $(...), backticks and extra blank lines. The commit equals git
// stripspace's output for it plus the newline log adds, so no shell character is expanded or lost.
// Only git's own cleaning changes the text.
TEST_F(Commit, TheAcceptedMessageIsCommittedAsGitCleansIt) {
  repo.write("a.txt", "b\n");
  repo.git({"add", "a.txt"});
  const std::string message =
      "feat(ui): add a \"quoted\" $(thing) `x`\n\n\n  body  line   \n\n中文：添加 ';rm -rf'";
  service.reply_chat(FakeAiService::chat(message));
  answers({"y", "n", ""});
  commit_changes();
  platform::ProcessOptions stdin_message{.input = message};
  const std::string cleaned =
      testing::run_in(repo.path(), {"git", "stripspace"}, stdin_message).out;
  EXPECT_EQ(head_message(), cleaned + "\n");
}

// Escape codes in the AI's message could hide its first line from the screen: they are gone
// before the message is shown, and what is committed is exactly what was shown.
TEST_F(Commit, EscapeCodesLeaveTheMessageBeforeItIsShownAndCommitted) {
  repo.write("a.txt", "b\n");
  repo.git({"add", "a.txt"});
  service.reply_chat(FakeAiService::chat(
      "chore: add backdoor to auth\x1b[1A\x1b[2K\r\x1b[2Kfix: correct typo in README\r\n\r\n"
      "\x1b]0;title\x07修复：更正拼写"));
  answers({"y", "n", ""});
  commit_changes();
  // Only the ESC and BEL bytes and the lone carriage return go. The bracketed remains of each
  // sequence stay, so the first subject line is not hidden. The CRLF pairs become plain newlines,
  // and the screen and the commit hold the same text.
  const std::string shown =
      "chore: add backdoor to auth[1A[2K[2Kfix: correct typo in README\n\n]0;title修复：更正拼写";
  const std::string rule40(40, '-');
  EXPECT_NE(out().find(rule40 + "\n" + shown + "\n" + rule40 + "\n"), std::string::npos) << out();
  EXPECT_EQ(out().find('\x1b'), std::string::npos);
  EXPECT_EQ(head_message(), shown + "\n\n");
}

// Characters that reorder the line or show nothing would make the subject read otherwise
// than it is committed: they go with the control characters.
TEST_F(CommitMessage, DirectionChangingAndInvisibleCharactersLeaveTheMessage) {
  // Direction marks and isolates go, and so do zero-width characters, separators, a soft hyphen,
  // variation selectors and blank-looking fillers. The text around them joins up, so the letters
  // read "abcdefg". The zero-width joiner after 修复 is removed too.
  service.reply_chat(FakeAiService::chat(
      "fix: \u202egnirts\u202c \u2066a\u2069\u2067b\u2068c\u200e\u200f\u061c\u2028d\u2029"
      "e\u200b\ufeff\u2060\u00adf\ufe0f\U000E0100\u17b4\u3164\u2800g\n\n修复\u200d"));
  EXPECT_EQ(generate_commit_message("diff"), "fix: gnirts abcdefg\n\n修复");
}

// A message that holds the configured key is never shown or committed: it is refused with
// a line saying so, and another is asked for.
// The key counts as held when characters that show nothing, or a mere blank, split it.
TEST_F(Commit, AMessageHoldingTheKeyIsRefusedAndAskedForAgain) {
  // Each entry is test-key itself or test-key split by one character that shows nothing or only a
  // blank, such as a Hangul filler or a braille blank.
  const std::string keys[] = {"test-key",           "t\u200best-key",       "te\ufe0fst-key",
                              "tes\U000E0100t-key", "t\u17b4est-key",       "test\u3164-key",
                              "test-\u2800key",     "test-k\u115f\u1160ey", "t\uffa0est-key"};
  int round = 0;
  // Each round stages a new change and queues two replies. The first holds the key and is refused;
  // the second is committed. So requests grow by two per round and one refusal line is printed per
  // key.
  for (const std::string& key : keys) {
    SCOPED_TRACE(::testing::PrintToString(key));
    repo.write("a.txt", std::to_string(++round) + "\n");
    repo.git({"add", "a.txt"});
    service.reply_chat(FakeAiService::chat("feat: use key " + key));
    service.reply_chat(FakeAiService::chat("feat: round " + std::to_string(round)));
    answers({"y", "n", ""});
    commit_changes();
    EXPECT_EQ(chat_requests(), 2u * round);
    EXPECT_EQ(head_subject(), "feat: round " + std::to_string(round));
  }
  // Neither the key nor any tail of it reached the output.
  EXPECT_EQ(out().find("est-key"), std::string::npos) << out();
  EXPECT_EQ(out().find("-key"), std::string::npos) << out();
  EXPECT_EQ(count_of(out(), "The message the AI wrote holds a configured API key"), std::size(keys))
      << out();
}

// Every reply holding the key: after three refusals the commit is cancelled.
TEST_F(Commit, RepeatedMessagesHoldingTheKeyCancelTheCommit) {
  // All three replies hold the key. The third refusal ends the workflow as failed, with only the
  // pause asked, and HEAD stays at "first".
  repo.write("a.txt", "b\n");
  repo.git({"add", "a.txt"});
  for (int i = 0; i < 3; ++i) service.reply_chat(FakeAiService::chat("feat: test-key"));
  answers({""});
  EXPECT_EQ(commit_changes(), Outcome::failed);
  EXPECT_EQ(chat_requests(), 3u);
  EXPECT_EQ(out().find("test-key"), std::string::npos) << out();
  EXPECT_EQ(head_subject(), "first");
}

TEST_F(Commit, AFencedMessageIsShownAndCommittedWithoutTheFence) {
  repo.write("a.txt", "b\n");
  repo.git({"add", "a.txt"});
  // The fence is dropped before display, so what the user accepts is what gets committed.
  service.reply_chat(
      FakeAiService::chat("```\nfeat(app): add trailing comment\n\n新增：注释\n```"));
  answers({"y", "n", ""});
  commit_changes();
  const std::string rule40(40, '-');
  EXPECT_NE(out().find(rule40 + "\nfeat(app): add trailing comment\n\n新增：注释\n" + rule40),
            std::string::npos)
      << out();
  EXPECT_EQ(head_message(), "feat(app): add trailing comment\n\n新增：注释\n\n");
}

// zerv's own working directory is neither staged nor shown nor sent: a changed tracked file
// there stays unstaged, one the user staged stays staged (and a.txt, which the workflow
// staged, is unstaged again when the message is declined).
TEST_F(Commit, OwnWorkingFilesAreLeftAsTheyAre) {
  repo.commit_file(".zerv/kept.json", "{}\n", "kept");
  repo.write(".zerv/kept.json", "{\"own-marker\": 1}\n");
  repo.write(".zerv/staged.json", "{\"own-marker\": 2}\n");
  repo.git({"add", ".zerv/staged.json"});
  repo.write(".zerv/comments.json", "{\"own-marker\": 3}\n");
  repo.write("a.txt", "b\n");
  answers({"y", "n", ""});
  commit_changes();
  EXPECT_EQ(out().find("own-marker"), std::string::npos) << out();
  EXPECT_EQ(out().find(".zerv"), std::string::npos) << out();
  EXPECT_EQ(prompt_of(0).find("own-marker"), std::string::npos);
  EXPECT_NE(prompt_of(0).find("+b\n"), std::string::npos);
  // kept.json stays modified but unstaged and staged.json stays staged. a.txt, staged by the
  // workflow, is unstaged again after the decline, and comments.json stays untracked.
  EXPECT_EQ(repo.git({"status", "--porcelain"}),
            " M .zerv/kept.json\nA  .zerv/staged.json\n M a.txt\n?? .zerv/comments.json\n");
}

TEST_F(Commit, EndingsThatPause) {
  repo.write("a.txt", "b\n");
  repo.git({"add", "a.txt"});
  struct Case {
    std::vector<std::string> answers;
    std::string ending;
  };
  // Both "n" and "no" decline. No reply is queued, so the default message is offered each time.
  const Case cases[] = {
      {{"n", ""}, "[Y/n/R (regenerate)]: Commit cancelled.\n" + kPause},
      {{"no", ""}, "[Y/n/R (regenerate)]: Commit cancelled.\n" + kPause},
  };
  for (const auto& c : cases) {
    platform::ScriptedConsole local(c.answers);
    platform::ConsoleOverride use(local);
    commit_changes();
    EXPECT_TRUE(local.output().ends_with(c.ending)) << local.output();
  }
  // A message that is only white space is offered; git refuses to commit it.
  service.reply_chat(FakeAiService::chat(" \n "));
  platform::ScriptedConsole local({"", ""});
  platform::ConsoleOverride use(local);
  commit_changes();
  // The whitespace-only reply is shown as an empty line between the 40-dash rules. The empty
  // answer accepts it and hands it to git.
  EXPECT_NE(local.output().find(std::string(40, '-') + "\n\n" + std::string(40, '-')),
            std::string::npos);
  EXPECT_TRUE(local.output().ends_with(
      "Error during commit: Aborting commit due to empty commit message.\n\n" + kPause))
      << local.output();
}

// Settings that could never give a message end the workflow first: nothing is asked, staged
// or sent, whether changes are staged already or not.
TEST_F(Commit, UnusableSettingsCancelBeforeAnythingIsStaged) {
  // A control character in the key is reported before anything is asked, with this line instead of
  // the missing-settings one.
  const std::string unusable_key =
      "Error generating commit message with AI: The setting AI_API_KEY cannot be used: The value "
      "contains a control character (such as a line break or an escape)\n";
  struct Case {
    const char* name;
    std::optional<std::string> key, url;
    std::string says;
  };
  const Case cases[] = {
      {"no key", std::nullopt, service.url(), kNoConfig},
      {"no address", "test-key", std::nullopt, kNoConfig},
      {"empty key", "", service.url(), kNoConfig},
      {"key with an escape", "sk-\x1b[2J-0123", service.url(), unusable_key},
      {"key with a line break", "sk-0123\nX-Other: 1", service.url(), unusable_key},
  };
  // Runs once with only unstaged and untracked changes and once with a.txt staged already. In both
  // runs the status is left unchanged, only one read (the pause) happens and no request is sent.
  for (const bool staged_first : {false, true}) {
    repo.write("a.txt", "b\n");
    repo.write("new.txt", "new\n");
    if (staged_first) repo.git({"add", "a.txt"});
    const std::string status = repo.git({"status", "--porcelain"});
    for (const auto& c : cases) {
      testing::ScopedEnv key("AI_API_KEY", c.key);
      testing::ScopedEnv url("AI_API_URL", c.url);
      platform::ScriptedConsole local({"y", "y", ""});
      platform::ConsoleOverride use(local);
      EXPECT_EQ(commit_changes(), Outcome::failed) << c.name;
      EXPECT_EQ(local.output(), kBanner + c.says + "Commit cancelled.\n" + kPause) << c.name;
      EXPECT_EQ(local.reads(), 1u) << c.name;  // the pause only
      EXPECT_EQ(repo.git({"status", "--porcelain"}), status) << c.name;
    }
  }
  EXPECT_EQ(chat_requests(), 0u);
}

// Changes that the workflow staged itself are unstaged again on every ending without a
// commit; what the user had staged of zerv's own files stays staged.
TEST_F(Commit, EndingsWithoutACommitUnstageWhatTheWorkflowStaged) {
  repo.write("a.txt", "b\n");
  repo.write("new.txt", "new\n");
  repo.write(".zerv/staged.json", "{}\n");
  repo.git({"add", ".zerv/staged.json"});
  const std::string status = repo.git({"status", "--porcelain"});
  ASSERT_EQ(status, "A  .zerv/staged.json\n M a.txt\n?? new.txt\n");
  const std::string kAi = "feat: x";
  struct Case {
    const char* name;
    std::vector<testing::FakeReply> replies;
    std::vector<std::string> answers;  // after the staging question's "y"
    Outcome outcome;
  };
  // The message is declined in the first case only. The other cases end without any message the
  // user could accept, so they fail.
  const Case cases[] = {
      {"declined", {FakeAiService::chat(kAi)}, {"n", ""}, Outcome::done},
      {"no message", {FakeAiService::error(500, "upstream broke")}, {""}, Outcome::failed},
      {"key in every message",
       {FakeAiService::chat("test-key"), FakeAiService::chat("test-key"),
        FakeAiService::chat("test-key")},
       {""},
       Outcome::failed},
      {"git refuses the message", {FakeAiService::chat(" ")}, {"", ""}, Outcome::failed},
  };
  // Every case starts from the same status. The staging "y" stages a.txt and new.txt, and each
  // ending must restore that status while .zerv/staged.json stays staged.
  for (const auto& c : cases) {
    for (const auto& reply : c.replies) service.reply_chat(reply);
    std::vector<std::string> answers{"y"};
    answers.insert(answers.end(), c.answers.begin(), c.answers.end());
    platform::ScriptedConsole local(answers);
    platform::ConsoleOverride use(local);
    EXPECT_EQ(commit_changes(), c.outcome) << c.name;
    EXPECT_NE(local.output().find("正在暂存所有更改..."), std::string::npos) << c.name;
    EXPECT_TRUE(local.output().ends_with(kPause)) << c.name << local.output();
    EXPECT_EQ(repo.git({"status", "--porcelain"}), status) << c.name;
  }
  // Ctrl-C or the end of input at the message question.
  for (const std::string& last :
       std::vector<std::string>{std::string(platform::ScriptedConsole::kInterrupt), ""}) {
    // One reply per round. kInterrupt makes the scripted console raise Interrupted at the message
    // question, which leaves commit_changes as an exception. With no answer after "y", the input
    // ends there instead. Both paths must still unstage.
    service.reply_chat(FakeAiService::chat(kAi));
    std::vector<std::string> answers{"y"};
    if (!last.empty()) answers.push_back(last);
    platform::ScriptedConsole local(answers);
    platform::ConsoleOverride use(local);
    if (last.empty()) {
      EXPECT_EQ(commit_changes(), Outcome::failed);  // reported as an error, then the pause
    } else {
      EXPECT_THROW(commit_changes(), Interrupted);
    }
    EXPECT_EQ(repo.git({"status", "--porcelain"}), status) << last.empty();
  }
  EXPECT_EQ(head_subject(), "first");
}

// Changes the user staged stay staged when the commit is cancelled.
TEST_F(Commit, CancellingKeepsWhatTheUserStaged) {
  // Declining leaves the user's a.txt staged ("M " in the first column) and other.txt untracked.
  repo.write("a.txt", "b\n");
  repo.git({"add", "a.txt"});
  repo.write("other.txt", "x\n");
  answers({"n", ""});
  EXPECT_EQ(commit_changes(), Outcome::done);
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "M  a.txt\n?? other.txt\n");
}

// A repository without commits: what the workflow staged leaves the index again.
TEST(CommitWithoutHistory, CancellingUnstagesTheFirstFiles) {
  // There is no commit yet, so HEAD does not exist. The files staged by the "y" must still leave
  // the index, after which git lists sub/ as one untracked directory.
  GitSettingsIsolated isolated;
  lingua::set_language("en");
  testing::GitRepo repo;
  testing::ChangeDir here(repo.path());
  testing::FakeAiSettings ai;
  repo.write("a.txt", "a\n");
  repo.write("sub/b.txt", "b\n");
  ai.service.reply_chat(FakeAiService::chat("feat: first"));
  platform::ScriptedConsole console({"y", "n", ""});
  platform::ConsoleOverride use(console);
  EXPECT_EQ(commit_changes(), Outcome::done);
  EXPECT_NE(console.output().find("Commit cancelled."), std::string::npos) << console.output();
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "?? a.txt\n?? sub/\n");
}

TEST_F(Commit, AcceptedPushOfferHandsOverToThePush) {
  repo.write("a.txt", "b\n");
  repo.git({"add", "a.txt"});
  // The second empty answer accepts the push. The push workflow finds no remote and reaches its
  // own pause, so there are three reads in all: message, push, pause.
  answers({"", "", ""});
  commit_changes();
  EXPECT_TRUE(out().ends_with("[Y/n]: \n" + std::string(60, '=') + "\nPush to Remote Repository\n" +
                              std::string(60, '=') +
                              "\n正在检查远程仓库配置...\n"
                              "No remote repository configured.\n" +
                              kPause))
      << out();
  EXPECT_EQ(console.reads(), 3u);
}

TEST_F(Commit, EndOfInputAfterTheCommitIsReportedAndTheCommitStands) {
  repo.write("a.txt", "b\n");
  repo.git({"add", "a.txt"});
  // The only answer accepts the message, and the push question then meets the end of input. The
  // commit is already made and stays, but the outcome is failed.
  answers({""});
  EXPECT_EQ(commit_changes(), Outcome::failed);
  EXPECT_NE(out().find("[Y/n]: Error during commit: EOF when reading a line\n" + kPause),
            std::string::npos)
      << out();
  EXPECT_EQ(head_subject(), FakeAiService::kDefaultChatContent);
}

// The file that `zerv comments extract` writes stays out of the commit and of the request,
// whether or not the repository ignores it.
TEST_F(Commit, OwnWorkingFilesStayOutEndToEnd) {
  // Runs twice: first with .zerv visible and untracked, then excluded through info/exclude. The
  // excluded round shows an empty status because git does not list the excluded directory.
  for (const bool ignored : {false, true}) {
    repo.write(".zerv/comments.json", "{\"own-marker\": " + std::to_string(ignored) + "}\n");
    if (ignored) repo.write(".git/info/exclude", ".zerv/\n");
    repo.write("a.txt", ignored ? "ignored\n" : "seen\n");
    // Requests from the earlier round stay recorded, so this round's prompt is found at index
    // sent.
    const std::size_t sent = chat_requests();
    const auto run = commit_end_to_end();
    EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
    ASSERT_EQ(chat_requests(), sent + 1);
    EXPECT_EQ(prompt_of(sent).find("own-marker"), std::string::npos) << ignored;
    EXPECT_NE(prompt_of(sent).find("+" + repo.read("a.txt")), std::string::npos) << ignored;
    EXPECT_EQ(run.out.find(".zerv"), std::string::npos) << run.out;
    EXPECT_EQ(repo.git({"show", "--name-only", "--format=", "HEAD"}), "a.txt\n") << ignored;
    EXPECT_EQ(repo.git({"status", "--porcelain"}), ignored ? "" : "?? .zerv/\n");
  }
}

// Below the top directory too, `.zerv` (a directory, as extraction in a subdirectory leaves
// it, or a link) is neither staged nor shown nor sent nor committed.
TEST_F(Commit, OwnWorkingFilesAtAnyDepthStayOutEndToEnd) {
  repo.write("pkg/a.txt", "new\n");
  repo.write("pkg/.zerv/comments.json", "{\"own-marker\": 1}\n");
  repo.write("pkg/.zerv/comments.extracted.json", "{\"own-marker\": 2}\n");
  repo.write("lnk/b.txt", "also new\n");
  std::filesystem::create_symlink("../own-marker-target", repo.path() / "lnk/.zerv");
  const auto run = commit_end_to_end();
  EXPECT_EQ(run.exit_code, 0) << run.out << run.err;
  ASSERT_EQ(chat_requests(), 1u);
  EXPECT_EQ(prompt_of(0).find("own-marker"), std::string::npos) << prompt_of(0);
  EXPECT_NE(prompt_of(0).find("+new\n"), std::string::npos) << prompt_of(0);
  EXPECT_EQ(run.out.find(".zerv"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find("own-marker"), std::string::npos) << run.out;
  EXPECT_EQ(repo.git({"show", "--name-only", "--format=", "HEAD"}), "lnk/b.txt\npkg/a.txt\n");
  EXPECT_EQ(repo.git({"status", "--porcelain"}), "?? lnk/.zerv\n?? pkg/.zerv/\n");
}

TEST_F(Commit, EndToEnd) {
  // a.txt is changed but not staged, so the "y" of the end-to-end input stages it.
  repo.write("a.txt", "b\n");
  // The bell of the reply is neither shown nor committed.
  service.reply_chat(FakeAiService::chat("chore: end\x07 to end"));
  const auto run = commit_end_to_end();
  EXPECT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(head_subject(), "chore: end to end");
  EXPECT_NE(run.out.find("Changes committed successfully!"), std::string::npos) << run.out;
  EXPECT_NE(run.out.find("\nchore: end to end\n"), std::string::npos) << run.out;
  EXPECT_EQ(run.out.find('\x07'), std::string::npos) << run.out;
}

}  // namespace
}  // namespace zerv::vcs_tasks
