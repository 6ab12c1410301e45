// The one rule for the values the configuration assistant offers, saves or tests, wherever
// they come from: a typed answer, the settings file, the project's .env, the environment or
// a downloaded document.
//
//   if (auto why = refusal_reason("AI_API_URL", answer)) print_error(*why);
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zerv::setup_guide {

// Why `value` cannot be the setting `name`, or nothing when it can. Every value must be
// valid UTF-8 without control characters (C0, DEL, C1; line breaks and tabs included): a
// settings line holds it, and the terminal shows it. AI_API_KEY, AI_API_URL and AI_MODEL
// must not be blank, and AI_API_URL must be an http:// or https:// address that names a
// host. ZERV_LANG (any other name) may be empty. The reason never holds the value.
std::optional<std::string> refusal_reason(std::string_view name, std::string_view value);

// `value` as a message may show it: the key masked, everything else with its control
// characters made visible.
std::string shown_value(std::string_view name, std::string_view value);

// The environment's ZERV_LANG, or nothing when it is unset. Throws ValueError, naming the
// variable, the value as shown_value gives it and the reason, when it is refused.
std::optional<std::string> environment_language();

}  // namespace zerv::setup_guide
