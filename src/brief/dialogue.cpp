// The interactive assistant: task, mode, the git diff for the review modes, the two AI
// phases and the result screen.
#include "brief/dialogue.h"

#include <cstdlib>

#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "vcs/vcs_tasks.h"

namespace zerv::brief_forge {
namespace {

using lingua::t;
using platform::print;

const std::string kPlainRule(60, '=');
const std::string kWideRule = "\n" + kPlainRule;

struct ModeChoice {
  std::string_view answer;
  std::string_view key;
  std::string_view mode;
};

constexpr ModeChoice kModes[] = {
    {"1", "brief_forge_mode_detailed", "detailed"},
    {"2", "brief_forge_mode_concise", "concise"},
    {"3", "brief_forge_mode_question", "question"},
    {"4", "brief_forge_mode_question_concise", "question_concise"},
    {"5", "brief_forge_mode_diff_review", "diff_review"},
    {"6", "brief_forge_mode_diff_review_concise", "diff_review_concise"},
    {"7", "brief_forge_mode_code_search", "code_search"},
};

// The staged diff, else the unstaged one, with what was found said on the way; the empty
// text when there are no changes at all, nothing after a failure that was reported.
std::optional<std::string> gather_diff() {
  print("\n" + t("brief_forge_getting_git_diff"));
  std::optional<std::string> diff = detail::review_diff(detail::Staging::staged);
  if (!diff) return std::nullopt;
  if (detail::has_changes(diff)) {
    print(t("brief_forge_found_staged_changes"));
  } else {
    print(t("brief_forge_no_staged_changes"));
    diff = detail::review_diff(detail::Staging::unstaged);
    if (!diff) return std::nullopt;
    if (!detail::has_changes(diff)) {
      print(t("brief_forge_no_git_changes"));
      return std::string();
    }
    print(t("brief_forge_found_unstaged_changes"));
  }
  print("\n" + t("brief_forge_diff_summary", platform::split_lines_lf(*diff).size()));
  return diff;
}

// The first result: the review modes run the steps themselves to pass the diff on.
std::optional<std::string> first_result(const BriefForge& enhancer, const std::string& user_prompt,
                                        const std::string& mode, const std::string& git_diff) {
  if (!detail::is_review_mode(mode)) return enhancer.enhance_prompt(user_prompt, mode);
  const auto selected_files = enhancer._ask_ai_for_files(user_prompt, enhancer._get_file_list());
  if (!selected_files || selected_files->empty()) return std::nullopt;
  const FileContents file_contents = enhancer._read_files_content(*selected_files);
  return enhancer._generate_enhanced_prompt(user_prompt, file_contents, mode, git_diff);
}

// Shows the result and acts on the answer until an action ends the dialogue.
Outcome result_screen(const BriefForge& enhancer, const std::string& user_prompt,
                      std::string enhanced_prompt) {
  while (true) {
    print(kWideRule);
    print(t("brief_forge_result"));
    print(kPlainRule);
    print(lingua::shown(enhanced_prompt));
    print(kWideRule);
    const std::string answer = platform::to_lower(
        platform::strip(platform::input("\n" + t("brief_forge_action_prompt") + " [Y/n/t/r]: ")));
    if (answer.empty() || answer == "y" || answer == "yes") {
      return detail::copy_action(enhanced_prompt) ? Outcome::done : Outcome::failed;
    }
    if (answer == "n" || answer == "no") {
      detail::cancel_action();
      return Outcome::done;
    }
    if (answer == "t") {
      detail::save_action(enhanced_prompt);
      return Outcome::done;
    }
    if (answer == "r") {
      std::optional<std::string> retried = detail::retry_action(enhancer, user_prompt);
      if (!retried) return Outcome::failed;
      enhanced_prompt = std::move(*retried);
      continue;
    }
    print(t("invalid_choice"));
  }
}

// Everything after the banner; its errors and Ctrl-C are the caller's to report.
Outcome converse(const BriefForge& enhancer) {
  const std::string user_prompt =
      platform::strip(platform::input("\n" + t("brief_forge_prompt_label") + " "));
  if (user_prompt.empty()) {
    print(t("brief_forge_empty_prompt"));
    return Outcome::done;
  }
  const std::string mode = detail::choose_mode();
  std::string git_diff;
  if (detail::is_review_mode(mode)) {
    std::optional<std::string> diff = gather_diff();
    if (!diff) return Outcome::failed;
    if (diff->empty()) return Outcome::done;
    git_diff = std::move(*diff);
  }
  const std::optional<std::string> result = first_result(enhancer, user_prompt, mode, git_diff);
  if (!result || result->empty()) {
    print("\n" + t("brief_forge_failed"));
    return Outcome::failed;
  }
  return result_screen(enhancer, user_prompt, *result);
}

}  // namespace

namespace detail {

std::string choose_mode() {
  print("\n" + t("brief_forge_mode_selection"));
  for (const ModeChoice& choice : kModes) {
    print(std::string(choice.answer) + ". " + t(choice.key));
  }
  while (true) {
    const std::string answer = platform::strip(
        platform::input("\n" + t("brief_forge_mode_prompt") + " [1/2/3/4/5/6/7]: "));
    if (answer.empty()) return std::string(kModes[0].mode);
    for (const ModeChoice& choice : kModes) {
      if (answer == choice.answer) return std::string(choice.mode);
    }
    print(t("invalid_choice"));
  }
}

bool is_review_mode(const std::string& mode) {
  return mode == "diff_review" || mode == "diff_review_concise";
}

bool has_changes(const std::optional<std::string>& diff) {
  return diff && !platform::strip_view(*diff).empty();
}

std::optional<std::string> review_diff(Staging which) {
  // A review only reads the diff: bytes that are not UTF-8 show as U+FFFD. A failure of
  // git is no "no changes": it is reported and ends the run.
  constexpr auto line_ends = vcs_tasks::LineEnds::translated;
  constexpr auto invalid = vcs_tasks::InvalidBytes::replaced;
  constexpr auto failures = vcs_tasks::GitFailures::reported;
  // Like the commit message's, it leaves out zerv's own working directories.
  return vcs_tasks::get_changes_outside_own_files(
      which == Staging::staged ? vcs_tasks::Changes::staged : vcs_tasks::Changes::unstaged,
      line_ends, invalid, failures);
}

}  // namespace detail

Outcome run_brief_forge() {
  const BriefForge enhancer;
  print(kWideRule);
  print(t("brief_forge_title"));
  print(kPlainRule);
  print(t("brief_forge_input_prompt"));
  try {
    return converse(enhancer);
  } catch (const Interrupted&) {
    print("\n" + t("program_cancelled"));
    return Outcome::interrupted;
  } catch (const std::exception& error) {
    print("\n" + t("error_colon", error.what()));
    return Outcome::failed;
  }
}

Outcome run_standalone() {
  const char* value = std::getenv("ZERV_LANG");
  const std::string lang = platform::to_lower(value != nullptr ? value : "en");
  lingua::set_language(lang == "zh" || lang == "zh-cn" || lang == "zh_tw" ? "zh" : "en");
  return run_brief_forge();
}

}  // namespace zerv::brief_forge
