// The AI-written commit message and the commit workflow.
#include <algorithm>

#include "ai_services/chat_gateway.h"
#include "config/config.h"
#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/outside_text.h"
#include "platform/text.h"
#include "spinner/spinner_kit.h"
#include "vcs/git_call.h"
#include "vcs/vcs_tasks.h"

namespace zerv::vcs_tasks {

const std::string_view COMMIT_PROMPT_HEADER =
    "# Conventional Commit Message Generator\n"
    "## System Instructions\n"
    "You are an expert Git commit message generator that creates conventional commit messages "
    "based on staged changes. Analyze the provided git diff output and generate appropriate "
    "conventional commit messages following the specification.\n"
    "\n";

const std::string_view COMMIT_CUSTOM_INSTRUCTIONS =
    "\n"
    "自定义指令：生成中文和英文两个版本的提交信息，每个版本都要简洁明了，英文在上中文在下，用换行分"
    "隔。\n"
    "格式要求：\n"
    "1. 使用conventional commits格式\n"
    "2. 英文版本在前，中文版本在后\n"
    "3. 每个版本不超过50字符的标题\n"
    "4. 可以包含简要的变更说明\n"
    "\n"
    "请分析以下git diff内容并生成合适的提交信息：";

const std::string_view COMMIT_OUTPUT_RULES =
    "\n"
    "\n"
    "## CRITICAL: Commit Message Output Rules\n"
    "- DO NOT include any memory bank status indicators like \"[Memory Bank: Active]\" or "
    "\"[Memory Bank: Missing]\"\n"
    "- DO NOT include any task-specific formatting or artifacts from other rules\n"
    "- ONLY Generate a clean conventional commit message as specified below\n"
    "\n"
    "## Git Context\n"
    "The following git diff shows the changes to be committed:\n"
    "\n";

const std::string_view COMMIT_FORMAT_GUIDE =
    "\n"
    "\n"
    "## Conventional Commits Format\n"
    "Generate commit messages following this exact structure:\n"
    "```\n"
    "<type>[optional scope]: <description>\n"
    "[optional body]\n"
    "[optional footer(s)]\n"
    "```\n"
    "\n"
    "### Core Types (Required)\n"
    "- **feat**: New feature or functionality (MINOR version bump)\n"
    "- **fix**: Bug fix or error correction (PATCH version bump)\n"
    "\n"
    "### Additional Types (Extended)\n"
    "- **docs**: Documentation changes only\n"
    "- **style**: Code style changes (whitespace, formatting, semicolons, etc.)\n"
    "- **refactor**: Code refactoring without feature changes or bug fixes\n"
    "- **perf**: Performance improvements\n"
    "- **test**: Adding or fixing tests\n"
    "- **build**: Build system or external dependency changes\n"
    "- **ci**: CI/CD configuration changes\n"
    "- **chore**: Maintenance tasks, tooling changes\n"
    "- **revert**: Reverting previous commits\n"
    "\n"
    "### Scope Guidelines\n"
    "- Use parentheses: `feat(api):`, `fix(ui):`\n"
    "- Common scopes: `api`, `ui`, `auth`, `db`, `config`, `deps`, `docs`\n"
    "- For monorepos: package or module names\n"
    "- Keep scope concise and lowercase\n"
    "\n"
    "### Description Rules\n"
    "- Use imperative mood (\"add\" not \"added\" or \"adds\")\n"
    "- Start with lowercase letter\n"
    "- No period at the end\n"
    "- Maximum 50 characters\n"
    "- Be concise but descriptive\n"
    "\n"
    "### Body Guidelines (Optional)\n"
    "- Start one blank line after description\n"
    "- Explain the \"what\" and \"why\", not the \"how\"\n"
    "- Wrap at 72 characters per line\n"
    "- Use for complex changes requiring explanation\n"
    "\n"
    "### Footer Guidelines (Optional)\n"
    "- Start one blank line after body\n"
    "- **Breaking Changes**: `BREAKING CHANGE: description`\n"
    "\n"
    "## Analysis Instructions\n"
    "When analyzing staged changes:\n"
    "1. Determine Primary Type based on the nature of changes\n"
    "2. Identify Scope from modified directories or modules\n"
    "3. Craft Description focusing on the most significant change\n"
    "4. Determine if there are Breaking Changes\n"
    "5. For complex changes, include a detailed body explaining what and why\n"
    "6. Add appropriate footers for issue references or breaking changes\n"
    "\n"
    "For significant changes, include a detailed body explaining the changes.\n"
    "\n"
    "Return ONLY the commit message in the conventional format, nothing else.\n"
    "\n"
    "带上修改可能会导致的问题和需要检查的地方\n"
    "\n"
    "必须生成英文和中文两个版本,换行隔开每个语言的版本,提交信息要简洁,英文在上中文在下";

namespace {

using lingua::t;
using platform::print;

// A reply that is an error page of a web server rather than a message.
bool looks_like_html(const std::string& reply) {
  return reply.starts_with("<!DOCTYPE html>") ||
         platform::cp_cut(reply, 100).find("<html") != std::string::npos;
}

// The length of the backtick fence that makes up the line, or 0: at least three backticks
// and, on an opening line, an information string without backticks ("```text").
std::size_t fence_length(std::string_view line, bool opening) {
  const std::size_t ticks = std::min(line.find_first_not_of('`'), line.size());
  if (ticks < 3) return 0;
  const std::string_view rest = line.substr(ticks);
  const bool plain =
      opening ? rest.find('`') == std::string_view::npos : platform::strip_view(rest).empty();
  return plain ? ticks : 0;
}

// A message wrapped whole in a code fence is the text inside it. The message is trimmed.
std::string without_enclosing_fence(const std::string& message) {
  const auto lines = platform::split_lines_lf(message);
  if (lines.size() < 2) return message;
  const std::size_t fence = fence_length(lines.front(), true);
  if (fence == 0 || fence_length(lines.back(), false) < fence) return message;
  std::string inside;
  for (std::size_t i = 1; i + 1 < lines.size(); ++i) {
    // A closing fence before the last line ends the block there: not a wrapped message.
    if (fence_length(lines[i], false) >= fence) return message;
    inside.append(lines[i]).append(i + 2 < lines.size() ? "\n" : "");
  }
  return platform::strip(inside);
}

// Whether the AI settings can make a request; when they cannot, says why, as generating the
// message would, so that the workflow ends before it stages or shows anything.
bool ai_settings_usable() {
  if (!config::Config::validate_ai_config()) {
    print(t("git_commit_no_ai_config"));
    return false;
  }
  try {
    (void)chat_gateway::create_chat_gateway();  // refuses what no request could carry
  } catch (const std::exception& error) {
    print(t("git_commit_ai_error", error.what()));
    return false;
  }
  return true;
}

// The content of the first choice; nothing when the reply has no choices.
std::optional<std::string> ask_for_message(const std::string& diff_content) {
  auto animation = spinner_kit::loading_context(t("git_commit_generating_message"), "dots");
  spinner_kit::LoadingScope busy(animation);
  auto gateway = chat_gateway::create_chat_gateway();
  const auto result = gateway.chat_completion({{"user", commit_prompt(diff_content)}});
  if (result.choices.empty()) return std::nullopt;
  const auto& content = result.choices.front().message.content;
  if (!content) throw std::runtime_error("the reply's message has no content");
  return *content;
}

// A name as git lists it, for the screen: a valid UTF-8 name as it stands; in any other the
// bytes above 0x7f are written as git quotes them ("\351"), so nothing undecodable is shown.
std::string shown_name(const std::string& name) {
  if (platform::is_valid_utf8(name)) return name;
  std::string quoted;
  for (const unsigned char c : name) {
    if (c < 0x80) {
      quoted += static_cast<char>(c);
    } else {
      quoted += '\\';
      quoted += static_cast<char>('0' + (c >> 6));
      quoted += static_cast<char>('0' + ((c >> 3) & 7));
      quoted += static_cast<char>('0' + (c & 7));
    }
  }
  // A name that git quoted already (it holds a control character, say) keeps its quotes.
  return name.starts_with('"') ? quoted : '"' + quoted + '"';
}

// `git ls-files --others --exclude-standard`: the files that staging everything would add
// anew. Non-ASCII names are listed as they read (git would quote them as octal escapes);
// names with control characters stay quoted by git.
std::vector<std::string> untracked_files() {
  std::string listing;
  try {
    listing = git_call(outside_own_files({"-c", "core.quotePath=false", "ls-files", "--others",
                                          "--exclude-standard"}),
                       Decoding::raw)
                  .out;
  } catch (const GitFailure&) {
    return {};
  }
  std::vector<std::string> names;
  for (auto& name : platform::split_lines_lf(listing)) {
    if (!name.empty()) names.push_back(shown_name(name));
  }
  return names;
}

// Nothing staged: show what staging everything would add and ask. The staged diff after
// staging, or how the workflow ended.
DiffOrEnding offer_to_stage_everything() {
  print(t("git_commit_no_staged_changes"));
  const auto unstaged = get_changes_outside_own_files(Changes::unstaged);
  if (!unstaged) return {.ending = Outcome::failed};
  const auto untracked = untracked_files();
  const bool has_changes = !platform::strip(*unstaged).empty();
  if (!has_changes && untracked.empty()) {
    print(t("git_commit_no_changes"));
    return {};
  }
  print(t("git_commit_found_unstaged"));
  if (has_changes) print(shown_diff(*unstaged));
  if (!untracked.empty()) {
    // The text table has no row for this heading, so it follows the language here.
    print(lingua::get_language() == "zh" ? "未跟踪的文件：" : "Untracked files:");
    for (const auto& name : untracked) print("    " + lingua::shown(name));
    print();
  }
  if (!is_yes(normalise_answer(platform::input(t("git_commit_stage_all_question"))), true)) {
    print(t("git_commit_cancelled"));
    return {};
  }
  print("正在暂存所有更改...");
  if (!stage_all_changes()) return {.ending = Outcome::failed};
  const auto staged = get_changes_outside_own_files(Changes::staged);
  if (!staged || platform::strip(*staged).empty()) {
    print(t("git_commit_no_changes"));
    return {.ending = staged ? Outcome::done : Outcome::failed};
  }
  return {.diff = staged};
}

// How many messages in a row holding a configured key end the workflow.
constexpr int kMessagesHoldingKey = 3;

enum class Verdict { accept, decline, regenerate };

Verdict ask_about(const std::string& message) {
  print("\n" + t("git_commit_message_generated"));
  print(rule('-', 40));
  print(message);
  print(rule('-', 40));
  while (true) {
    const std::string choice = normalise_answer(platform::input(t("git_commit_prompt_accept")));
    if (choice.empty() || choice == "y" || choice == "yes") return Verdict::accept;
    if (choice == "n" || choice == "no") return Verdict::decline;
    if (choice == "r" || choice == "regenerate") return Verdict::regenerate;
    print(t("invalid_menu_choice"));
  }
}

// Puts back the index that offer_to_stage_everything found: nothing outside zerv's own files
// was staged then, so those paths go back to the last commit's content, or out of the index
// of a repository without commits. Says so when git fails.
void unstage_what_was_staged() {
  try {
    const bool has_commits = [] {
      try {
        git_call({"rev-parse", "--verify", "-q", "HEAD"});
        return true;
      } catch (const GitFailure&) {
        return false;
      }
    }();
    git_call(outside_own_files(
        has_commits ? std::vector<std::string>{"reset", "-q"}
                    : std::vector<std::string>{"rm", "--cached", "-r", "-q", "--ignore-unmatch"}));
  } catch (const std::exception& error) {
    print(t("git_commit_error", failure_text(error, false)));
  }
}

// Who staged the changes about to be committed: the user, or this workflow, which unstages
// them again on every ending without a commit.
enum class StagedBy { user, workflow };

// Commits with `message`, then offers the push; the pause is the push's own when it runs.
Outcome commit_and_offer_push(const std::string& message, StagedBy staged_by) {
  GitOutput result;
  try {
    result = git_call({"commit", "-m", message});
  } catch (const GitFailure& failure) {
    print(t("git_commit_error", failure_text(failure)));
    if (staged_by == StagedBy::workflow) unstage_what_was_staged();
    pause();
    return Outcome::failed;
  }
  print("\n" + t("git_commit_success"));
  if (!result.out.empty()) print("Git output: " + lingua::shown(platform::strip(result.out)));
  print();
  if (is_yes(normalise_answer(platform::input(t("git_commit_push_question"))), true)) {
    return push_to_remote();
  }
  pause();
  return Outcome::done;
}

// The message the user accepted or, when there is none, how the workflow ended.
struct MessageOrEnding {
  std::optional<std::string> message;
  Outcome ending = Outcome::done;
};

MessageOrEnding choose_message(const std::string& staged) {
  int refused = 0;
  while (true) {
    const auto message = generate_commit_message(staged);
    // A key in the message would be shown, then kept in the history for good.
    const bool holds_key = message && lingua::holds_key(*message);
    if (holds_key) print(t("git_commit_message_holds_key"));
    if (!message || (holds_key && ++refused == kMessagesHoldingKey)) {
      print(t("git_commit_cancelled"));
      return {.ending = Outcome::failed};
    }
    if (holds_key) continue;
    switch (ask_about(*message)) {
      case Verdict::accept:
        return {.message = *message};
      case Verdict::decline:
        print(t("git_commit_cancelled"));
        return {.ending = Outcome::done};
      case Verdict::regenerate:
        print(t("git_commit_message_regenerated"));
        break;
    }
  }
}

Outcome commit_workflow() {
  // Settings that could never give a message end the workflow before anything is staged.
  if (!ai_settings_usable()) {
    print(t("git_commit_cancelled"));
    return pause_then(Outcome::failed);
  }
  print("正在检查更改...");
  auto staged = get_changes_outside_own_files(Changes::staged);
  if (!staged) return pause_then(Outcome::failed);
  StagedBy staged_by = StagedBy::user;
  if (platform::strip(*staged).empty()) {
    DiffOrEnding offer = offer_to_stage_everything();
    if (!offer.diff) return pause_then(offer.ending);
    staged = std::move(offer.diff);
    staged_by = StagedBy::workflow;
  }
  print("发现以下更改：\n" + shown_diff(*staged) + "\n");
  MessageOrEnding choice;
  try {
    choice = choose_message(*staged);
  } catch (...) {  // Ctrl-C or the end of input at a question
    if (staged_by == StagedBy::workflow) unstage_what_was_staged();
    throw;
  }
  if (!choice.message) {
    if (staged_by == StagedBy::workflow) unstage_what_was_staged();
    return pause_then(choice.ending);
  }
  return commit_and_offer_push(*choice.message, staged_by);
}

}  // namespace

std::string commit_prompt(std::string_view diff_content) {
  std::string prompt;
  prompt.reserve(COMMIT_PROMPT_HEADER.size() + COMMIT_CUSTOM_INSTRUCTIONS.size() +
                 COMMIT_OUTPUT_RULES.size() + diff_content.size() + COMMIT_FORMAT_GUIDE.size());
  prompt.append(COMMIT_PROMPT_HEADER)
      .append(COMMIT_CUSTOM_INSTRUCTIONS)
      .append(COMMIT_OUTPUT_RULES)
      .append(diff_content)
      .append(COMMIT_FORMAT_GUIDE);
  return prompt;
}

std::optional<std::string> generate_commit_message(const std::string& diff_content) {
  try {
    if (!config::Config::validate_ai_config()) {
      print(t("git_commit_no_ai_config"));
      return std::nullopt;
    }
    const auto content = ask_for_message(diff_content);
    if (!content) {
      print(t("ai_response_error"));
      return std::nullopt;
    }
    if (looks_like_html(*content)) {
      print(t("ai_service_unavailable"));
      return std::nullopt;
    }
    // Escape codes in the reply could hide a line from the screen that would still be
    // committed, and direction-changing or invisible characters make it read otherwise:
    // they go before the message is shown, so what is committed is what was shown.
    // So does a code fence that the AI put around the whole message.
    return without_enclosing_fence(platform::strip(platform::without_hidden_characters(*content)));
  } catch (const std::exception& error) {
    print(t("git_commit_ai_error", error.what()));
    return std::nullopt;
  }
}

Outcome commit_changes() {
  print_banner(t("git_commit"));
  try {
    return commit_workflow();
  } catch (const std::exception& error) {
    print(t("git_commit_error", failure_text(error, false)));
    return pause_then(Outcome::failed);
  }
}

}  // namespace zerv::vcs_tasks
