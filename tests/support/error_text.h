// The text of the ordinary error a call throws, for tests that assert exact messages.
#pragma once

#include <exception>
#include <string>

namespace zerv::testing {

// What `call` threw as its message, or "<no error>" when it returned normally.
template <class F>
std::string error_text(F&& call) {
  try {
    call();
  } catch (const std::exception& error) {
    return error.what();
  }
  return "<no error>";
}

}  // namespace zerv::testing
