/*
 * Reads answers from the console for the setup dialogue. It masks keys for display, prompts for a
 * value with a default and a check, and asks yes/no questions. get_input builds the coloured
 * prompt once, then loops until an answer passes refusal_reason for its setting. An empty answer
 * falls back to the default or, when optional, to nothing. confirm loops likewise until the answer
 * matches an English or translated yes or no.
 */
#include <string>

#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/outside_text.h"
#include "platform/text.h"
#include "setup/setup_guide.h"
#include "setup/value_check.h"

namespace zerv::setup_guide {

std::string mask_key(std::string_view key) {
  // Lengths count code points, so a multi-byte character is never cut in half. A 20-character key
  // shows characters 1–8 and 17–20; at 13 characters only one stays hidden.
  const std::size_t length = platform::cp_length(key);
  if (length <= 12) return "***";
  return platform::cp_substr(key, 0, 8) + "..." + platform::cp_substr(key, length - 4);
}

std::optional<std::string> get_input(std::string_view prompt,
                                     std::optional<std::string> default_value, bool required,
                                     bool mask, std::string_view setting) {
  const bool has_default = default_value && !default_value->empty();
  std::string shown(Colors::CYAN);
  shown.append(prompt);
  if (has_default) {
    shown.append(" [")
        .append(lingua::shown(mask ? mask_key(*default_value)
                                   : platform::redact_address_credentials(*default_value)))
        .append("]: ");
  } else {
    if (required) shown.append(Colors::RED).append("*").append(Colors::END);
    shown.append(": ");
  }
  shown.append(Colors::END);

  while (true) {
    // A hidden answer is taken exactly as typed: blanks may be part of a key.
    const std::string answer = mask ? platform::console().hidden_input(shown)
                                    : platform::strip(platform::console().input(shown));
    if (!answer.empty()) {
      const auto reason = setting.empty() ? std::nullopt : refusal_reason(setting, answer);
      if (!reason) return answer;
      print_error(*reason);
      continue;
    }
    // The default is returned without being passed through refusal_reason.
    if (has_default) return default_value;
    if (!required) return std::nullopt;
    print_error(lingua::t("this_field_required"));
  }
}

bool confirm(std::string_view prompt, bool default_value) {
  std::string shown(Colors::CYAN);
  shown.append(prompt).append(default_value ? " [Y/n]: " : " [y/N]: ").append(Colors::END);
  while (true) {
    const std::string answer = platform::to_lower(platform::strip(platform::input(shown)));
    if (answer.empty()) return default_value;
    if (answer == "y" || answer == "yes" || answer == lingua::t("yes")) return true;
    if (answer == "n" || answer == "no" || answer == lingua::t("no")) return false;
    print_error(lingua::t("enter_y_n"));
  }
}

}  // namespace zerv::setup_guide
