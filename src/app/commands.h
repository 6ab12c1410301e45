// The zerv command line: one table of subcommands, their help lines and handlers.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace zerv::app {

// A handler gets the arguments that follow the command's words and returns the exit status.
using Handler = int (*)(const std::vector<std::string>& args);

struct Command {
  std::string_view name;       // one or two words: "brief", "git history"
  std::string_view arguments;  // shown in the help, e.g. "[--skip-test]"
  std::string_view help;
  Handler run;
};

std::span<const Command> commands();

// Runs the command line (without the program name) and returns the exit status.
int run_cli(const std::vector<std::string>& args);

// The help text that --help prints.
std::string help_text();

// The command name closest to `typed` among `candidates`, or empty when none is close.
std::string closest_name(std::string_view typed, const std::vector<std::string>& candidates);

}  // namespace zerv::app
