// The paged commit history and the hard reset.
#include <charconv>

#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/encoding.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "platform/text.h"
#include "vcs/git_call.h"
#include "vcs/vcs_tasks.h"

namespace zerv::vcs_tasks {
namespace {

using lingua::arg;
using lingua::t;
using platform::print;

constexpr int kCommitsPerPage = 10;

// The encodings tried, in order, on a log page that neither UTF-8 nor the locale's
// encoding decodes. Latin-1 takes every byte, so the last one always succeeds.
const char* const LOG_DECODE_ENCODINGS[] = {"utf-8", "gbk", "gb2312", "latin1"};

// A git call decoded as UTF-8, run once more in the locale's encoding when that fails.
GitOutput call_with_locale_fallback(const std::vector<std::string>& args) {
  try {
    return git_call(args);
  } catch (const GitDecodeError&) {
    return git_call(args, Decoding::locale);
  }
}

// A branch that has no commit yet: HEAD names a branch that does not exist.
bool head_is_unborn() {
  try {
    git_call({"symbolic-ref", "-q", "HEAD"});
  } catch (const std::exception&) {
    return false;
  }
  try {
    git_call({"rev-parse", "--verify", "-q", "HEAD"});
    return false;
  } catch (const GitFailure&) {
    return true;
  } catch (const std::exception&) {
    return false;
  }
}

long count_commits() {
  std::string out;
  try {
    out = call_with_locale_fallback({"rev-list", "--count", "HEAD"}).out;
  } catch (const GitFailure&) {
    if (head_is_unborn()) return 0;
    throw;
  }
  const std::string number = platform::strip(out);
  long count = 0;
  const char* end = number.data() + number.size();
  const auto [stop, ec] = std::from_chars(number.data(), end, count);
  if (number.empty() || ec != std::errc() || stop != end) {
    throw std::runtime_error("git returned no commit count: '" + number + "'");
  }
  return count;
}

// One page of the log: UTF-8 first, then the locale's encoding, then the raw bytes through
// the encodings of LOG_DECODE_ENCODINGS (each attempt a new run of git).
std::string fetch_page(const std::vector<std::string>& args) {
  try {
    return call_with_locale_fallback(args).out;
  } catch (const GitDecodeError&) {
  }
  const std::string bytes = git_call(args, Decoding::raw).out;
  for (const char* encoding : LOG_DECODE_ENCODINGS) {
    if (auto text = platform::decode_text(bytes, encoding)) {
      return platform::translate_line_ends(*text);
    }
  }
  throw std::runtime_error("Unable to decode git output");
}

void clear_screen() {
  platform::console().flush();
  try {
    platform::run_process({"clear"}, {.inherit_stdout = true});
  } catch (const std::exception&) {
    // A missing or failing "clear" only leaves the old screen in place.
  }
}

void draw_page(int current_page, int total_pages, long total_commits) {
  clear_screen();
  print();
  print(rule('=', 80));
  print(t("git_history_title"));
  print(rule('=', 80));
  print(t("git_history_page_info", arg("current_page", current_page),
          arg("total_pages", total_pages), arg("total_commits", total_commits)));
  print(rule('-', 80));
  const long skip_count = static_cast<long>(current_page - 1) * kCommitsPerPage;
  const std::string page = fetch_page(
      {"log", "--oneline", "--graph", "--decorate", "--pretty=format:%h - %an, %ar : %s",
       "--skip=" + std::to_string(skip_count), "--max-count=" + std::to_string(kCommitsPerPage)});
  for (const auto& line : platform::split_lines_lf(platform::strip(page))) {
    if (!platform::strip(line).empty()) print(lingua::shown(line));
  }
  print(rule('-', 80));
  print(t("git_history_navigation"));
}

// Pages until "q"; Ctrl-C while a command is read or carried out ends the view quietly.
Outcome page_through(long total_commits) {
  const int total_pages = static_cast<int>((total_commits + kCommitsPerPage - 1) / kCommitsPerPage);
  int current_page = 1;
  while (true) {
    draw_page(current_page, total_pages, total_commits);
    try {
      const std::string command = normalise_answer(platform::input(t("git_history_enter_command")));
      if (command == "q") return Outcome::done;
      if (command == "n") {
        if (current_page < total_pages) {
          ++current_page;
        } else {
          print(t("git_history_last_page"));
          pause();
        }
      } else if (command == "p") {
        if (current_page > 1) {
          --current_page;
        } else {
          print(t("git_history_first_page"));
          pause();
        }
      } else {
        print(t("invalid_menu_choice"));
        pause();
      }
    } catch (const Interrupted&) {
      print("\n" + t("program_cancelled"));
      return Outcome::interrupted;
    }
  }
}

}  // namespace

Outcome view_commit_history() {
  try {
    print();
    print(t("git_history_loading"));
    const long total_commits = count_commits();
    if (total_commits == 0) {
      print(t("git_history_no_commits"));
      pause();
      return Outcome::done;
    }
    return page_through(total_commits);
  } catch (const std::exception& error) {
    print(t("git_history_error", failure_text(error)));
    pause();
    return Outcome::failed;
  }
}

Outcome reset_to_last_commit() {
  print_banner(t("git_reset_warning"));
  const std::string answer = normalise_answer(platform::input(t("git_reset_confirm")));
  Outcome outcome = Outcome::done;
  if (is_yes(answer, false)) {
    try {
      // Lenient decoding: once git has reset the tree, the reset is reported as done.
      const GitOutput result = git_call({"reset", "--hard", "HEAD"}, Decoding::locale_lenient);
      print(t("git_reset_success"));
      if (!result.out.empty()) print("Git output: " + lingua::shown(platform::strip(result.out)));
    } catch (const std::exception& error) {
      print(t("git_reset_error", failure_text(error)));
      outcome = Outcome::failed;
    }
  } else {
    print(t("git_reset_cancelled"));
  }
  pause();
  return outcome;
}

}  // namespace zerv::vcs_tasks
