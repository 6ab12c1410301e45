#include "setup/value_check.h"

#include <cstdlib>

#include "platform/ai_client.h"
#include "platform/errors.h"
#include "platform/outside_text.h"
#include "platform/text.h"
#include "setup/setup_guide.h"

namespace zerv::setup_guide {
namespace {

// The host part of an address that starts with http:// or https://: after the scheme,
// before the path, query or fragment, without user information and port.
std::string_view host_of(std::string_view url) {
  std::string_view authority = url.substr(url.find("://") + 3);
  authority = authority.substr(0, authority.find_first_of("/?#"));
  if (const auto at = authority.rfind('@'); at != std::string_view::npos) {
    authority.remove_prefix(at + 1);
  }
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    return close == std::string_view::npos ? std::string_view() : authority.substr(1, close - 1);
  }
  return authority.substr(0, authority.find(':'));
}

bool names_http_host(std::string_view url) {
  if (!platform::has_http_scheme(url)) return false;
  const std::string_view host = host_of(url);
  return !host.empty() && host.find(' ') == std::string_view::npos;
}

}  // namespace

std::optional<std::string> refusal_reason(std::string_view name, std::string_view value) {
  const bool required = name == "AI_API_KEY" || name == "AI_API_URL" || name == "AI_MODEL";
  if (!platform::is_valid_utf8(value)) return "The value is not valid UTF-8";
  if (platform::has_control_code_point(value))
    return "The value contains a control character (such as a line break or an escape)";
  if (required && platform::strip_view(value).empty()) return "The value is blank";
  if (name == "AI_API_URL" && !names_http_host(value)) {
    return "The API base URL must start with http:// or https:// and name a host";
  }
  return std::nullopt;
}

std::string shown_value(std::string_view name, std::string_view value) {
  return platform::shown_safely(name == "AI_API_KEY" ? mask_key(value) : std::string(value));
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
