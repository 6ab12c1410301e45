// vcs_tasks: the git queries (diffs, repository test, staging) and the interactive git
// workflows of the git menu (history, copy diff, AI commit, push, hard reset).
//
// Queries never throw ordinary errors: they print at most one line and return the empty
// text after a git failure, nothing after an error they have already reported. Ctrl-C
// (Interrupted) passes through to the caller, except where the history view catches it.
// The workflows report how they ended: failed after they printed an error line, done when
// they did what was asked or the user declined or cancelled.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/errors.h"

namespace zerv::vcs_tasks {

// Diff texts normally come with "\n" line ends; a patch that is copied keeps git's own.
enum class LineEnds { translated, as_written };

// True when the current directory holds a ".git" directory (no parent is searched).
bool is_git_repository();

// The top directory of the git work tree around the current directory, when the current
// directory is below it rather than its top (`git rev-parse --show-toplevel`); nothing
// anywhere else, and when git fails or cannot run.
std::optional<std::string> enclosing_work_tree_top();

// Asks, then throws away every change to tracked files (git reset --hard HEAD).
Outcome reset_to_last_commit();

// Pages through the commit log, ten commits a page, with the commands n, p and q;
// interrupted after Ctrl-C at a command, which it reports itself.
Outcome view_commit_history();

// What a diff's bytes that are not UTF-8 become: an error, or U+FFFD each, for a diff that
// is only read (a review of the changes).
enum class InvalidBytes { refused, replaced };

// What a failure of git itself gives: the empty text, as for no changes, or its error line
// printed and nothing, for a review that must not take a failure for "no changes".
enum class GitFailures { empty_text, reported };

// `git diff --cached` / `git diff`.
std::optional<std::string> get_staged_changes(LineEnds line_ends = LineEnds::translated,
                                              InvalidBytes invalid = InvalidBytes::refused,
                                              GitFailures failures = GitFailures::empty_text);
std::optional<std::string> get_unstaged_changes(LineEnds line_ends = LineEnds::translated,
                                                InvalidBytes invalid = InvalidBytes::refused,
                                                GitFailures failures = GitFailures::empty_text);

// The staged (`git diff --cached`) or unstaged changes that may go to the AI (the commit
// message, a review): those of the whole working tree except zerv's own ".zerv" at any
// depth, through the commit's own pathspecs, and also inside a submodule whose changes git
// shows inline. The options are the diff queries' own.
enum class Changes { staged, unstaged };
std::optional<std::string> get_changes_outside_own_files(
    Changes which, LineEnds line_ends = LineEnds::translated,
    InvalidBytes invalid = InvalidBytes::refused, GitFailures failures = GitFailures::empty_text);

// `git add -A` of the working tree except zerv's own ".zerv"; false after printing why it
// failed.
bool stage_all_changes();

// The staged diff, or the unstaged one when the staged query fails in git.
std::optional<std::string> get_git_diff();

// The changes of one commit, trimmed; nothing for an unknown commit and, without running
// git, for a text that starts with "-" (it would be taken for an option).
std::optional<std::string> get_commit_diff(const std::string& commit_hash,
                                           LineEnds line_ends = LineEnds::translated);

// The fixed pieces of the commit-message prompt, which is header, instructions, rules, the
// diff and the format guide, in that order and with nothing between them.
extern const std::string_view COMMIT_PROMPT_HEADER;
extern const std::string_view COMMIT_CUSTOM_INSTRUCTIONS;
extern const std::string_view COMMIT_OUTPUT_RULES;
extern const std::string_view COMMIT_FORMAT_GUIDE;
std::string commit_prompt(std::string_view diff_content);

// A Conventional Commits message (English, then Chinese) written by the AI service from
// the diff, trimmed; nothing after printing why there is none.
std::optional<std::string> generate_commit_message(const std::string& diff_content);

// Commits the staged changes (or, after asking, everything) with an AI-written message
// the user accepts, then offers to push.
Outcome commit_changes();

// Shows the remotes and, once the user agrees, runs a plain `git push`.
Outcome push_to_remote();

// The menu that copies the staged, unstaged, all or one commit's changes to the clipboard.
Outcome copy_git_diff();

// Lists the last ten commits and returns the short hash of the one picked by number.
std::optional<std::string> select_commit_from_history();

}  // namespace zerv::vcs_tasks
