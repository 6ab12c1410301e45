// How the configuration assistant judges and shows the values it offers, saves or tests:
// the rule itself is platform::refusal_reason, the one for every user of a setting.
//
//   if (auto why = refusal_reason("AI_API_URL", answer)) print_error(*why);
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "platform/value_check.h"

namespace zerv::setup_guide {

using platform::refusal_reason;

// `value` as a message may show it: the key masked, everything on one line with its
// control characters made visible.
std::string shown_value(std::string_view name, std::string_view value);

// The environment's ZERV_LANG, or nothing when it is unset. Throws ValueError, naming the
// variable, the value as shown_value gives it and the reason, when it is refused.
std::optional<std::string> environment_language();

}  // namespace zerv::setup_guide
