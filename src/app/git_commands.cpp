/*
 * Gives each "zerv git" subcommand the same checks before its vcs_tasks action runs. Every public
 * handler passes its own word and action to run_git_action, which rejects arguments with status 2
 * and ends with status 1 outside a repository. Otherwise it turns the action's Outcome into the
 * exit status through exit_status.
 */
#include "app/git_commands.h"

#include <fmt/format.h>

#include "app/commands.h"
#include "localisation/lingua.h"
#include "platform/console.h"
#include "vcs/vcs_tasks.h"

namespace zerv::app {
namespace {

int run_git_action(std::string_view name, const std::vector<std::string>& args,
                   Outcome (*action)()) {
  if (!args.empty()) {
    platform::console().write_error(fmt::format("zerv: 'git {}' takes no arguments\n", name));
    return 2;
  }
  // A directory below a work tree's top fails this check too; enclosing_work_tree_top tells those
  // two cases apart.
  if (!vcs_tasks::is_git_repository()) {
    // Inside a work tree but below its top: say where zerv runs from.
    const auto top = vcs_tasks::enclosing_work_tree_top();
    platform::console().write_error((top ? lingua::t("git_not_top_directory", lingua::whole(*top))
                                         : lingua::t("git_not_repository")) +
                                    "\n");
    return 1;
  }
  // The action runs only after both checks have passed, so every vcs_tasks action here starts
  // inside a repository.
  return exit_status(action());
}

}  // namespace

int git_history(const std::vector<std::string>& args) {
  return run_git_action("history", args, vcs_tasks::view_commit_history);
}

int git_copy_diff(const std::vector<std::string>& args) {
  return run_git_action("copy-diff", args, vcs_tasks::copy_git_diff);
}

int git_commit(const std::vector<std::string>& args) {
  return run_git_action("commit", args, vcs_tasks::commit_changes);
}

int git_push(const std::vector<std::string>& args) {
  return run_git_action("push", args, vcs_tasks::push_to_remote);
}

int git_reset(const std::vector<std::string>& args) {
  return run_git_action("reset", args, vcs_tasks::reset_to_last_commit);
}

}  // namespace zerv::app
