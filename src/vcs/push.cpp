// Pushing the current branch to its remote.
#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/text.h"
#include "vcs/git_call.h"
#include "vcs/vcs_tasks.h"

namespace zerv::vcs_tasks {
namespace {

using lingua::t;
using platform::print;

// The hint for the first cause recognised in git's error text, if any.
std::optional<std::string> push_hint(const std::string& error_msg) {
  // Lower-cased so the matches ignore case; the checks run in order, so a text naming both
  // "nothing to push" and an authentication failure gets only the first hint.
  const std::string text = platform::to_lower(error_msg);
  if (text.find("nothing to push") != std::string::npos) return t("git_push_nothing_to_push");
  if (text.find("authentication failed") != std::string::npos ||
      text.find("permission denied") != std::string::npos) {
    return t("git_push_auth_error");
  }
  if (text.find("no such branch") != std::string::npos) return t("git_push_branch_error");
  return std::nullopt;
}

// Errors of either git call are not caught here: they reach push_to_remote, which prints them and
// pauses.
Outcome push_after_confirmation() {
  print("正在检查远程仓库配置...");
  const GitOutput remotes = git_call({"remote", "-v"});
  if (platform::strip(remotes.out).empty()) {
    print(t("git_push_no_remote"));
    pause();
    return Outcome::failed;
  }
  print(t("git_push_remote_found"));
  print(lingua::shown(redact_url_credentials(remotes.out)));
  // The empty answer pushes, since yes is this question's default.
  if (!is_yes(normalise_answer(platform::input(t("git_push_confirm"))), true)) {
    print(t("git_push_cancelled"));
    pause();
    return Outcome::done;
  }
  print(t("git_pushing"));
  const GitOutput result = git_call({"push"});
  // Reached only when git push ended with status 0; a failure throws past this line.
  print(t("git_push_success"));
  if (!result.out.empty()) {
    print("Git output: " + lingua::shown(platform::strip(redact_url_credentials(result.out))));
  }
  pause();
  return Outcome::done;
}

}  // namespace

Outcome push_to_remote() {
  print_banner(t("git_push_to_remote"));
  try {
    return push_after_confirmation();
  } catch (const GitFailure& failure) {
    // The hint is sought in the text shown: git's error output with URL credentials hidden, or the
    // failure's own description when git wrote none.
    const lingua::Whole error_msg = failure_text(failure);
    print(t("git_push_error", error_msg));
    if (const auto hint = push_hint(error_msg.text)) print(*hint);
  } catch (const std::exception& error) {
    print(t("git_push_error", failure_text(error)));
  }
  // Both failure paths end here; every other way out has already paused before returning.
  pause();
  return Outcome::failed;
}

}  // namespace zerv::vcs_tasks
