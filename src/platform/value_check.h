// The one rule for the AI settings and the language, wherever a value comes from (a typed
// answer, the settings file, a project's .env, the environment, a downloaded document, a
// caller's argument) and wherever it goes (a saved line, a request, the terminal).
//
//   if (auto why = refusal_reason("AI_API_URL", answer)) print_error(*why);
//   settings.model = checked_setting("AI_MODEL", model);  // or ValueError naming it
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zerv::platform {

// Why `value` cannot be the setting `name`, or nothing when it can. Every value must be
// valid UTF-8 without control characters (C0, DEL, C1; line breaks and tabs included): a
// settings line or a request header holds it, and the terminal shows it. Keys
// (AI_API_KEY, EMBEDDING_API_KEY), base URLs (AI_API_URL, EMBEDDING_API_URL) and models
// (AI_MODEL, EMBEDDING_MODEL, DEFAULT_MODEL) must not be blank, and a base URL must be an
// http:// or https:// address that names a host. Any other name (ZERV_LANG) may be empty.
// The reason never holds the value.
std::optional<std::string> refusal_reason(std::string_view name, std::string_view value);

// Whether `name` is one of the keys above, which no message shows in the clear.
bool names_key(std::string_view name);

// `value`, or ValueError "The setting NAME=<value> cannot be used: <reason>" when
// refusal_reason refuses it: the value shown on one line, and for a key left out.
std::string checked_setting(std::string_view name, std::string value);

}  // namespace zerv::platform
