/*
 * Decides whether a value may stand for a named setting, and the name picks the checks: keys, base
 * URLs and models must not be blank, and base URLs must name an http host. refusal_reason returns
 * the first failing reason, and checked_setting turns it into a ValueError that names the setting
 * but never shows a key's value.
 */
#include "platform/value_check.h"

#include <algorithm>
#include <array>

#include "platform/ai_client.h"
#include "platform/errors.h"
#include "platform/outside_text.h"
#include "platform/text.h"

namespace zerv::platform {
namespace {

constexpr std::array<std::string_view, 2> kKeys = {"AI_API_KEY", "EMBEDDING_API_KEY"};
constexpr std::array<std::string_view, 2> kBaseUrls = {"AI_API_URL", "EMBEDDING_API_URL"};
constexpr std::array<std::string_view, 3> kModels = {"AI_MODEL", "EMBEDDING_MODEL",
                                                     "DEFAULT_MODEL"};

template <std::size_t N>
bool one_of(const std::array<std::string_view, N>& names, std::string_view name) {
  return std::find(names.begin(), names.end(), name) != names.end();
}

// The host part of an address that starts with http:// or https://: after the scheme,
// before the path, query or fragment, without user information and port.
std::string_view host_of(std::string_view url) {
  std::string_view authority = url.substr(url.find("://") + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  // The last '@' ends the user information, so an '@' inside it is passed over too.
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    // A bracket that is never closed gives an empty host, which names_http_host refuses.
    return close == std::string_view::npos ? std::string_view() : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

bool names_http_host(std::string_view url) {
  if (!has_http_scheme(url)) return false;
  const std::string_view host = host_of(url);
  return !host.empty() && host.find(' ') == std::string_view::npos;
}

}  // namespace

bool names_key(std::string_view name) { return one_of(kKeys, name); }

std::optional<std::string> refusal_reason(std::string_view name, std::string_view value) {
  const bool base_url = one_of(kBaseUrls, name);
  const bool required = base_url || names_key(name) || one_of(kModels, name);
  // Encoding is checked first, so the later checks only see well-formed text.
  if (!is_valid_utf8(value)) return "The value is not valid UTF-8";
  if (has_control_code_point(value))
    return "The value contains a control character (such as a line break or an escape)";
  // Blank means whitespace only, as is_space defines it: "   " is refused for a required name,
  // while ZERV_LANG may stay empty.
  if (required && strip_view(value).empty()) return "The value is blank";
  if (base_url && !names_http_host(value)) {
    return "The API base URL must start with http:// or https:// and name a host";
  }
  return std::nullopt;
}

std::string checked_setting(std::string_view name, std::string value) {
  const auto reason = refusal_reason(name, value);
  if (!reason) return value;
  std::string setting(name);
  // A key's value never reaches the message; any other value goes through
  // redact_address_credentials and shown_on_one_line first.
  if (!names_key(name)) {
    setting.append("=").append(shown_on_one_line(redact_address_credentials(value)));
  }
  throw ValueError("The setting " + setting + " cannot be used: " + *reason);
}

}  // namespace zerv::platform
