#include <fmt/format.h>
#include <unistd.h>

#include <clocale>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <exception>
#include <new>
#include <string>
#include <string_view>
#include <vector>

#include "app/commands.h"
#include "comments/grammar_memory.h"
#include "config/config.h"
#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/memory_exhaustion.h"

namespace {

// Runs the command line; errors and Ctrl-C that reach the top become the exit status. A
// failed write (OutputFailed) passes on, also from the lines written here.
int run_reporting_errors(const std::vector<std::string>& args) {
  try {
    return zerv::app::run_cli(args);
  } catch (const zerv::Interrupted&) {
    zerv::platform::console().write("\n");
    return 130;
  } catch (const zerv::ExitRequest& request) {
    return request.status;
  } catch (const zerv::EndOfInput& error) {
    // After piped input the prompt that met the end is still open on standard output (a
    // terminal's line was ended by the console): end it, or the message lands on it.
    if (!isatty(0)) zerv::platform::console().write("\n");
    zerv::platform::console().write_error(zerv::lingua::shown(error.what()) + "\n");
    return 1;
  } catch (const std::exception& error) {
    zerv::platform::console().write_error(zerv::lingua::shown(zerv::reason_of(error)) + "\n");
    return 1;
  }
}

}  // namespace

int main(int argc, char** argv) {
  // Character classification and the locale's encoding follow the user's settings; numbers
  // and messages stay in the C form.
  std::setlocale(LC_CTYPE, "");
  // A reader that has gone makes writes fail with EPIPE, which ends the command with status 1.
  std::signal(SIGPIPE, SIG_IGN);
  // A file-size limit makes the write that passes it fail with EFBIG, an error like any
  // other, instead of ending the process in the middle of a replacement.
  std::signal(SIGXFSZ, SIG_IGN);
  zerv::platform::install_interrupt_handler();
  // Memory running out inside the grammar runtime, or in a destructor that allocates, ends
  // the run with one line, not an abort.
  zerv::remark_planter::use_grammar_allocator();
  zerv::platform::end_orderly_when_memory_runs_out();

  // The AI settings saved by `zerv setup` reach every command; the environment wins.
  try {
    zerv::config::use_settings_file(zerv::config::user_config_path());
  } catch (const std::exception&) {
    // No home directory: the environment alone holds the settings.
  }
  // The texts' language is read from the environment when first needed: a language saved
  // in the settings file applies unless ZERV_LANG is set.
  if (!std::getenv("ZERV_LANG")) {
    if (const auto language = zerv::config::setting("ZERV_LANG")) {
      ::setenv("ZERV_LANG", language->c_str(), 1);
    }
  }

  try {
    const std::vector<std::string> args(argv + 1, argv + argc);
    return run_reporting_errors(args);
  } catch (const std::bad_alloc&) {
    // Even the message about it may need memory there is not: it goes out as it is.
    constexpr std::string_view kNoMemory = "zerv: not enough memory\n";
    (void)!::write(2, kNoMemory.data(), kNoMemory.size());
    return 1;
  } catch (const zerv::OutputFailed& failure) {
    // The message itself may be what failed: then the status alone tells.
    if (failure.fd != 2) {
      try {
        zerv::platform::console().write_error(fmt::format(
            "zerv: cannot write to standard output: {}\n", std::strerror(failure.error_number)));
      } catch (const zerv::OutputFailed&) {
      }
    }
    return 1;
  }
}
