// The copy-diff menu and the commit picker it uses.
#include <algorithm>
#include <charconv>

#include "localisation/lingua.h"
#include "platform/clipboard.h"
#include "platform/console.h"
#include "platform/text.h"
#include "vcs/git_call.h"
#include "vcs/vcs_tasks.h"

namespace zerv::vcs_tasks {
namespace {

using lingua::t;
using platform::print;

bool holds_text(const std::optional<std::string>& diff) {
  return diff && !platform::strip(*diff).empty();
}

// The number of lines of the text: a final line end does not start another line.
std::size_t line_count(const std::string& text) {
  const std::string lines = platform::translate_line_ends(text);
  std::size_t count = static_cast<std::size_t>(std::count(lines.begin(), lines.end(), '\n'));
  if (!lines.empty() && lines.back() != '\n') ++count;
  return count;
}

void print_menu() {
  print_banner(t("git_copy_diff_menu_title"));
  print("1. " + t("git_copy_diff_option_staged"));
  print("2. " + t("git_copy_diff_option_unstaged"));
  print("3. " + t("git_copy_diff_option_all_changes"));
  print("4. " + t("git_copy_diff_option_commit"));
  print(rule('-', 60));
  print("5. " + t("git_copy_diff_option_back"));
  print(rule('=', 60));
}

// Staged and unstaged sections, each under its heading; none when neither has any. A query
// that reported an error makes the ending a failure.
DiffOrEnding all_changes() {
  const auto staged = get_staged_changes(LineEnds::as_written);
  const auto unstaged = get_unstaged_changes(LineEnds::as_written);
  const Outcome ending = staged && unstaged ? Outcome::done : Outcome::failed;
  if ((!staged || staged->empty()) && (!unstaged || unstaged->empty())) return {.ending = ending};
  std::string combined;
  if (holds_text(staged)) combined = "# Staged Changes\n" + *staged;
  if (holds_text(unstaged)) {
    if (!combined.empty()) combined += "\n\n";
    combined += "# Unstaged Changes\n" + *unstaged;
  }
  return {.diff = combined, .ending = ending};
}

// The commit picked from the list; without one, whether an error line said why.
struct Pick {
  std::optional<std::string> commit_hash;
  bool failed = false;
};

Pick pick_commit();

// A commit's changes, the commit typed or picked; none after the reason was printed.
DiffOrEnding commit_changes_to_copy() {
  std::string commit_hash = platform::strip(platform::input(t("git_copy_diff_select_commit")));
  if (commit_hash.empty()) {
    const Pick picked = pick_commit();
    if (!picked.commit_hash) {
      print(t("git_commit_cancelled"));
      return {.ending = picked.failed ? Outcome::failed : Outcome::done};
    }
    commit_hash = *picked.commit_hash;
  }
  print(t("git_copy_diff_getting_commit_diff"));
  const auto diff = get_commit_diff(commit_hash, LineEnds::as_written);
  if (!diff) {
    print(t("git_copy_diff_commit_not_found", commit_hash));
    return {.ending = Outcome::failed};
  }
  if (!holds_text(diff)) {
    print(t("git_copy_diff_no_changes"));
    return {};
  }
  return {.diff = diff};
}

// The text goes to the clipboard as git wrote it; without a clipboard, or when the clipboard
// program fails, it is shown instead after the reason, and the copy counts as failed.
Outcome copy(const std::string& diff_content) {
  if (diff_content.empty()) return Outcome::done;
  try {
    platform::copy_to_clipboard(diff_content);
    print("\n" + t("git_copy_diff_success", line_count(diff_content)));
    return Outcome::done;
  } catch (const platform::ClipboardUnavailable&) {
    print("\n" + t("git_copy_diff_cliptool_error"));
  } catch (const std::exception& error) {
    print(t("git_copy_diff_error", error.what()));
  }
  print("\n" + rule('=', 60));
  print("Diff content:");
  print(rule('=', 60));
  print(shown_diff(diff_content));
  print(rule('=', 60));
  return Outcome::failed;
}

// A whole number: decimal digits with an optional sign.
std::optional<long long> whole_number(std::string_view text) {
  if (text.starts_with("+")) text.remove_prefix(1);
  if (text.empty() || text.starts_with("+")) return std::nullopt;
  long long value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

std::string first_word(std::string_view entry) {
  const std::string trimmed = platform::lstrip(entry);
  return trimmed.substr(0, trimmed.find_first_of(" \t"));
}

Pick pick_commit() {
  try {
    const std::string log = git_call({"log", "--oneline", "--max-count=10"}).out;
    const auto commits = platform::split_lines_lf(platform::strip(log));
    if (commits.front().empty()) {
      print(t("git_history_no_commits"));
      return {};
    }
    print("\n" + t("git_copy_diff_showing_commits"));
    print(rule('-', 80));
    for (std::size_t i = 0; i < commits.size(); ++i) {
      print(std::to_string(i + 1) + ". " + lingua::shown(commits[i]));
    }
    print(rule('-', 80));
    const std::string choice =
        normalise_answer(platform::input("\n" + t("git_copy_diff_enter_number")));
    if (choice == "q") return {};
    const auto number = whole_number(choice);
    if (number && *number >= 1 && *number <= static_cast<long long>(commits.size())) {
      return {.commit_hash = first_word(commits[static_cast<std::size_t>(*number - 1)])};
    }
    print(t("git_copy_diff_invalid_selection"));
  } catch (const GitFailure& failure) {
    print(t("git_history_error", failure_text(failure)));
  } catch (const std::exception& error) {
    print(t("git_copy_diff_error", error.what()));
  }
  return {.failed = true};
}

}  // namespace

Outcome copy_git_diff() {
  print_menu();
  const std::string choice = platform::strip(platform::input(t("git_copy_diff_select_option")));
  DiffOrEnding to_copy;
  if (choice == "1" || choice == "2") {
    const auto diff = choice == "1" ? get_staged_changes(LineEnds::as_written)
                                    : get_unstaged_changes(LineEnds::as_written);
    if (holds_text(diff)) {
      to_copy.diff = diff;
    } else {
      print(t(choice == "1" ? "git_copy_diff_no_staged" : "git_copy_diff_no_unstaged"));
      to_copy.ending = diff ? Outcome::done : Outcome::failed;
    }
  } else if (choice == "3") {
    to_copy = all_changes();
    if (!to_copy.diff) print(t("git_copy_diff_no_changes"));
  } else if (choice == "4") {
    to_copy = commit_changes_to_copy();
  } else if (choice == "5") {
    return Outcome::done;
  } else {
    print(t("invalid_menu_choice"));
    to_copy.ending = Outcome::failed;
  }
  if (to_copy.diff && copy(*to_copy.diff) == Outcome::failed) to_copy.ending = Outcome::failed;
  return pause_then(to_copy.ending);
}

std::optional<std::string> select_commit_from_history() { return pick_commit().commit_hash; }

}  // namespace zerv::vcs_tasks
