// first_launch: the first run of a fresh installation. Picks the language from ZERV_LANG,
// checks that the HTTP client the configuration assistant needs is there (running the
// install command when it is not) and hands over to the configuration dialogue.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace zerv::first_launch {

inline constexpr std::string_view BANNER_RULE = "========================================";
inline constexpr std::string_view ERROR_PREFIX = "Error running setup guide: ";

// What main() needs of the machine; tests replace parts of it.
struct Machine {
  // Whether the HTTP client can be used.
  std::function<bool()> http_client_available;
  // The fixed install command for the HTTP client, an argument vector run without a shell.
  std::vector<std::string> install_command;
  // The configuration dialogue.
  std::function<void()> setup_main;
};

// The real machine: libcurl's presence, the Debian install command, setup_guide::main.
Machine this_machine();

// Runs the first-run steps on this machine.
void main();
void run(const Machine& machine);

}  // namespace zerv::first_launch
