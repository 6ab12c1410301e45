// The zerv command line: one table of subcommands, their help lines and handlers.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "platform/errors.h"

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

// The exit status of a command that ended this way: 0 when it did what was asked or the user
// declined or cancelled, 1 after it printed an error line, 130 after a Ctrl-C it reported.
int exit_status(Outcome outcome);
// An entry function's success (0) or failure (1).
inline int exit_status(bool succeeded) { return succeeded ? 0 : 1; }

// Runs the command line (without the program name) and returns the exit status.
int run_cli(const std::vector<std::string>& args);

// The help text that --help prints.
std::string help_text();

// The command name closest to `typed` among `candidates`, or empty when none is close.
std::string closest_name(std::string_view typed, const std::vector<std::string>& candidates);

}  // namespace zerv::app
