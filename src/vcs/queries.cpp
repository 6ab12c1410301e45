// The queries: repository test, diffs, one commit's changes, staging everything.
#include <filesystem>

#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/text.h"
#include "vcs/git_call.h"
#include "vcs/vcs_tasks.h"

namespace zerv::vcs_tasks {
namespace {

using lingua::t;

// as_written keeps CR and CRLF as git wrote them; otherwise the output is strict UTF-8 with line
// ends made "\n".
Decoding decoding_for(LineEnds line_ends) {
  return line_ends == LineEnds::as_written ? Decoding::keep_line_ends : Decoding::utf8;
}

// A diff query: the output, the empty text after a git failure (unless it is to be
// reported), nothing after any other error (which is printed).
std::optional<std::string> diff_query(const std::vector<std::string>& args, LineEnds line_ends,
                                      InvalidBytes invalid = InvalidBytes::refused,
                                      GitFailures failures = GitFailures::empty_text) {
  try {
    // Raw bytes cannot fail to decode, so invalid sequences are replaced rather than refused; line
    // ends are translated only after that, as the strict decodings do.
    if (invalid == InvalidBytes::replaced) {
      std::string text = platform::decode_utf8_replacing(git_call(args, Decoding::raw).out);
      return line_ends == LineEnds::as_written ? text : platform::translate_line_ends(text);
    }
    return git_call(args, decoding_for(line_ends)).out;
  } catch (const GitFailure& failure) {
    // With empty_text a failed git run looks like a diff with no changes, and nothing is printed.
    if (failures == GitFailures::empty_text) return std::string();
    platform::print(t("git_commit_diff_error", failure_text(failure)));
    return std::nullopt;
  } catch (const std::exception& error) {
    // Other errors, such as git not starting or undecodable output, are printed with their own
    // text and give no diff.
    platform::print(t("git_commit_diff_error", error.what()));
    return std::nullopt;
  }
}

}  // namespace

// Only a ".git" directory right in the current directory counts: a subdirectory of a work tree, or
// a ".git" file, gives false.
bool is_git_repository() {
  std::error_code ec;
  const auto here = std::filesystem::current_path(ec);
  if (ec) return false;
  return std::filesystem::is_directory(here / ".git", ec);
}

std::optional<std::string> enclosing_work_tree_top() {
  try {
    // Raw, so the path's bytes stay as git wrote them; only the one final newline is removed.
    std::string top = git_call({"rev-parse", "--show-toplevel"}, Decoding::raw).out;
    if (top.ends_with('\n')) top.pop_back();
    std::error_code ec;
    // Nothing when the current directory is itself the top, so a value means a work tree encloses
    // it from above.
    if (top.empty() || std::filesystem::equivalent(top, std::filesystem::current_path(ec), ec)) {
      return std::nullopt;
    }
    return top;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::string> get_staged_changes(LineEnds line_ends, InvalidBytes invalid,
                                              GitFailures failures) {
  return diff_query({"diff", "--cached"}, line_ends, invalid, failures);
}

std::optional<std::string> get_unstaged_changes(LineEnds line_ends, InvalidBytes invalid,
                                                GitFailures failures) {
  return diff_query({"diff"}, line_ends, invalid, failures);
}

std::optional<std::string> get_changes_outside_own_files(Changes which, LineEnds line_ends,
                                                         InvalidBytes invalid,
                                                         GitFailures failures) {
  std::optional<std::string> diff = diff_query(
      outside_own_files(which == Changes::staged ? std::vector<std::string>{"diff", "--cached"}
                                                 : std::vector<std::string>{"diff"}),
      line_ends, invalid, failures);
  // Applied only when text came back, including the empty text of a failure.
  if (diff) *diff = without_own_files_sections(*diff);
  return diff;
}

std::optional<std::string> get_git_diff() {
  try {
    // An empty staged diff is returned as it is; only a failed run falls back to the unstaged
    // diff.
    return git_call({"diff", "--cached"}).out;
  } catch (const GitFailure&) {
    return get_unstaged_changes();
  } catch (const std::exception& error) {
    platform::print(t("git_commit_diff_error", error.what()));
    return std::nullopt;
  }
}

std::optional<std::string> get_commit_diff(const std::string& commit_hash, LineEnds line_ends) {
  // A value starting with "-" would be read by git as an option, so it gives nothing.
  if (commit_hash.starts_with("-")) return std::nullopt;
  try {
    // The empty format drops the commit's header, leaving its changes; a failed show, such as for
    // an unknown hash, gives nothing without a message.
    return platform::strip(
        git_call({"show", commit_hash, "--pretty=format:", "--no-color"}, decoding_for(line_ends))
            .out);
  } catch (const GitFailure&) {
    return std::nullopt;
  } catch (const std::exception& error) {
    platform::print(t("git_copy_diff_error", error.what()));
    return std::nullopt;
  }
}

bool stage_all_changes() {
  try {
    git_call(outside_own_files({"add", "-A"}));
    return true;
  } catch (const std::exception& error) {
    // With false, GitMissing shows its own message, which names why git could not start.
    platform::print(t("git_commit_error", failure_text(error, false)));
    return false;
  }
}

}  // namespace zerv::vcs_tasks
