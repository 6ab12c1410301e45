/*
 * Turns a std::bad_alloc that reaches std::terminate into a short message and exit status 1; any
 * other cause goes to the terminate handler installed before, then abort.
 */
#include "platform/memory_exhaustion.h"

#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <new>
#include <string_view>

namespace zerv::platform {

namespace {

std::terminate_handler previous_handler = nullptr;

[[noreturn]] void on_terminate() {
  // Null when terminate was called without an active exception; rethrowing it is how its type is
  // tested.
  if (const std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::bad_alloc&) {
      exit_for_lack_of_memory();
    } catch (...) {
    }
  }
  // Saved by end_orderly_when_memory_runs_out; null when no handler was set before.
  if (previous_handler != nullptr) previous_handler();
  std::abort();
}

}  // namespace

void exit_for_lack_of_memory() {
  constexpr std::string_view kNoMemory = "zerv: not enough memory\n";
  (void)!::write(2, kNoMemory.data(), kNoMemory.size());
  ::_exit(1);
}

void end_orderly_when_memory_runs_out() { previous_handler = std::set_terminate(on_terminate); }

}  // namespace zerv::platform
