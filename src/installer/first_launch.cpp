#include "installer/first_launch.h"

#include "localisation/lingua.h"
#include "platform/ai_client.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/process.h"
#include "setup/setup_guide.h"

namespace zerv::first_launch {
namespace {

using lingua::t;

// The install command writes to the same terminal; its status is not looked at, since
// the hand-over finds out whether the client can be used.
void install(const std::vector<std::string>& command) {
  platform::console().flush();
  platform::ProcessOptions options;
  options.inherit_stdin = true;
  options.inherit_stdout = true;
  options.inherit_stderr = true;
  try {
    platform::run_process(command, options);
  } catch (const platform::ProgramNotFound& error) {
    platform::console().write_error(lingua::shown(error.what()) + "\n");
  }
}

}  // namespace

Machine this_machine() {
  return {platform::http_client_available, {"apt-get", "install", "-y", "libcurl4"}, [] {
            setup_guide::main();
          }};
}

void main() { run(this_machine()); }

void run(const Machine& machine) {
  lingua::set_language(lingua::Lingua().language());
  platform::print(t("zerv_quick_setup"));
  platform::print(BANNER_RULE);

  platform::print(t("checking_dependencies"));
  if (machine.http_client_available()) {
    platform::print(t("dependencies_check_passed"));
  } else {
    platform::print(t("installing_dependencies"));
    install(machine.install_command);
  }
  platform::print(t("starting_setup_guide"));

  // The dialogue ends the process itself after Ctrl-C or its own error line (ExitRequest,
  // not an ordinary error), and that ending passes through unchanged.
  try {
    // The configuration assistant cannot work without the HTTP client.
    if (!machine.http_client_available()) {
      throw std::runtime_error("the HTTP client (libcurl with HTTPS) is not available");
    }
    machine.setup_main();
  } catch (const std::exception& error) {
    platform::print(std::string(ERROR_PREFIX) + lingua::shown(error.what()));
    throw ExitRequest{1};
  }
}

}  // namespace zerv::first_launch
