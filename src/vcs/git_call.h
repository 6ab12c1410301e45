// vcs_tasks' git call: one run of `git` with an argument vector in the current directory,
// its outputs captured and decoded, and the three ways it can fail. Also the output
// conventions that every git workflow shares (rules, banner, pause).
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

#include "localisation/lingua.h"
#include "platform/errors.h"

namespace zerv::vcs_tasks {

inline constexpr std::string_view GIT_NOT_FOUND_TEXT =
    "Git command not found. Please ensure Git is installed.";

// How the captured outputs become text.
enum class Decoding {
  utf8,            // strict UTF-8; undecodable output is an error
  locale,          // strict, in the locale's encoding
  locale_lenient,  // the locale's encoding, dropping what does not decode
  keep_line_ends,  // strict UTF-8, CR and CRLF left as git wrote them
  raw,             // standard output as bytes; error output decoded leniently
};

struct GitOutput {
  std::string out;
  std::string err;
};

// git ran and ended with a non-zero status.
class GitFailure : public std::runtime_error {
 public:
  GitFailure(const std::vector<std::string>& args, int exit_code, std::string out, std::string err);
  int exit_code() const { return exit_code_; }
  const std::string& out() const { return out_; }
  const std::string& err() const { return err_; }
  // git's own error output when it wrote any, else this failure's description.
  std::string error_text() const { return err_.empty() ? std::string(what()) : err_; }

 private:
  int exit_code_;
  std::string out_, err_;
};

// git could not be started: not installed, or the current directory has gone.
class GitMissing : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Output that is not valid in the expected encoding.
class GitDecodeError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Runs git with `args` (without the program name) and waits for it. Standard input stays
// the terminal's. Line ends become "\n" unless the decoding keeps them (keep_line_ends, raw).
// Decoding happens before the status is looked at, so undecodable output of a failed run
// is a GitDecodeError. Throws GitMissing, GitFailure, GitDecodeError; Interrupted passes on.
GitOutput git_call(const std::vector<std::string>& args, Decoding decoding = Decoding::utf8);

// The text a workflow reports for a failure: git's error output (or the failure's own
// text) for GitFailure, GIT_NOT_FOUND_TEXT for GitMissing when `name_missing_git` is set,
// else the error's own text; with the credentials of URLs hidden. Shown whole: git's advice
// must not lose its end.
lingua::Whole failure_text(const std::exception& error, bool name_missing_git = true);

// The text with the credentials of every URL in it hidden (platform::
// redact_address_credentials: "https://***@host/...", "?token=***"), so that credentials
// kept in remote URLs never reach the screen.
std::string redact_url_credentials(std::string_view text);

// `args` followed by the pathspecs of the whole working tree except zerv's own working
// directories, ".zerv" at any depth, whether a directory or a link, for the commands of the
// commit workflow. The excluding patterns hold a wildcard ("**/[.]zerv"): spelt plainly,
// git takes ".zerv" for an ignored path that was asked for, and `git add` fails wherever
// .gitignore names it.
std::vector<std::string> outside_own_files(std::vector<std::string> args);

// The diff without the sections of files below a ".zerv" directory (or named ".zerv"), at
// any depth. Pathspecs keep them out of the project's own sections, but not out of those
// of a submodule whose changes git shows inline (`--submodule=diff`, `diff.submodule`).
std::string without_own_files_sections(std::string_view diff);

// A diff as the screen shows it: line ends translated, then made harmless like all outside
// text (lingua::shown), since a file's bytes could move the cursor over the lines the user
// is asked to approve. The clipboard and the AI get the diff as git wrote it.
std::string shown_diff(std::string_view diff);

// A line of `width` copies of `c`.
std::string rule(char c, std::size_t width);

// The banner: an empty line and a rule of 60 "=", the title, a rule of 60 "=".
void print_banner(std::string_view title);

// "Press Enter to continue..." and one line read and ignored; the end of input ends it too.
void pause();

// The pause, then `outcome`, for the workflows' endings.
Outcome pause_then(Outcome outcome);

// A diff to work on or, when there is none, how the workflow ended.
struct DiffOrEnding {
  std::optional<std::string> diff;
  Outcome ending = Outcome::done;
};

// An answer trimmed and lower-cased, as every yes/no question and command reads it.
std::string normalise_answer(std::string_view answer);

// "y", "yes" or "是" (an answer already normalised); the empty answer too when it is the
// question's default.
bool is_yes(std::string_view answer, bool empty_means_yes);

}  // namespace zerv::vcs_tasks
