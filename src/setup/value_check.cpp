/*
 * Shows setting values in messages and reads ZERV_LANG, throwing ValueError when refusal_reason
 * rejects it; the refused value goes through shown_value like any other.
 */
#include "setup/value_check.h"

#include <cstdlib>

#include "platform/errors.h"
#include "platform/outside_text.h"
#include "setup/setup_guide.h"

namespace zerv::setup_guide {

std::string shown_value(std::string_view name, std::string_view value) {
  // A name that names_key matches has its whole value masked; any other value only has address
  // credentials redacted.
  return platform::shown_on_one_line(
      platform::names_key(name) ? mask_key(value) : platform::redact_address_credentials(value));
}

std::optional<std::string> environment_language() {
  const char* value = std::getenv("ZERV_LANG");
  if (value == nullptr) return std::nullopt;
  if (const auto reason = refusal_reason("ZERV_LANG", value)) {
    throw ValueError("The environment variable ZERV_LANG=" + shown_value("ZERV_LANG", value) +
                     " cannot be used: " + *reason);
  }
  return std::string(value);
}

}  // namespace zerv::setup_guide
