// The "zerv git ..." subcommands: each runs one git menu action in the current directory,
// which must hold a git repository.
#pragma once

#include <string>
#include <vector>

namespace zerv::app {

int git_history(const std::vector<std::string>& args);
int git_copy_diff(const std::vector<std::string>& args);
int git_commit(const std::vector<std::string>& args);
int git_push(const std::vector<std::string>& args);
int git_reset(const std::vector<std::string>& args);

}  // namespace zerv::app
