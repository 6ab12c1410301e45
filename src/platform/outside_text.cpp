#include "platform/outside_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <vector>

#include "platform/text.h"

namespace zerv::platform {
namespace {

// A control character that the screen and the kept text lose: every one but LF and tab.
bool is_control(char32_t c) { return c != '\n' && c != '\t' && is_control_code_point(c); }

// True when some byte may need a change: a control byte or anything beyond ASCII (a C1
// character, an invalid byte).
bool may_need_change(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\n' && u != '\t') || u >= 0x7F;
  });
}

// Walks `text` once: each control character other than the CR of a CR LF goes to
// `on_control`, everything else is copied.
template <class OnControl>
std::string rewrite_controls(std::string_view text, OnControl on_control) {
  if (!may_need_change(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    if (c == '\r' && pos < text.size() && text[pos] == '\n') continue;  // CR LF: keep the LF
    if (is_control(c)) {
      on_control(out, c);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

void replace_all(std::string& text, std::string_view form) {
  constexpr std::string_view kMask = "***";
  for (std::size_t at = text.find(form); at != std::string::npos;
       at = text.find(form, at + kMask.size())) {
    text.replace(at, form.size(), kMask);
  }
}

std::string percent_encoded(std::string_view text, bool lower_case, bool blank_as_plus) {
  std::string out;
  for (const char c : text) {
    const auto u = static_cast<unsigned char>(c);
    if ((u >= 'A' && u <= 'Z') || (u >= 'a' && u <= 'z') || (u >= '0' && u <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out.push_back(c);
    } else if (c == ' ' && blank_as_plus) {
      out.push_back('+');
    } else {
      out += lower_case ? fmt::format("%{:02x}", u) : fmt::format("%{:02X}", u);
    }
  }
  return out;
}

std::string json_escaped(std::string_view text, bool ascii_only) {
  const std::string quoted =
      nlohmann::json(std::string(text))
          .dump(-1, ' ', ascii_only, nlohmann::json::error_handler_t::replace);
  return quoted.substr(1, quoted.size() - 2);
}

// Every form in which `secret` may stand in a text, the longest first, so that a form that
// holds another is masked whole.
std::vector<std::string> secret_forms(std::string_view secret) {
  std::string escaped = json_escaped(secret, false);
  std::string slash_escaped;
  for (const char c : escaped) {
    if (c == '/') slash_escaped.push_back('\\');
    slash_escaped.push_back(c);
  }
  std::vector<std::string> forms{std::string(secret),
                                 std::move(escaped),
                                 std::move(slash_escaped),
                                 json_escaped(secret, true),
                                 percent_encoded(secret, false, false),
                                 percent_encoded(secret, true, false),
                                 percent_encoded(secret, false, true),
                                 percent_encoded(secret, true, true)};
  std::sort(forms.begin(), forms.end(), [](const std::string& a, const std::string& b) {
    return a.size() != b.size() ? a.size() > b.size() : a < b;
  });
  forms.erase(std::unique(forms.begin(), forms.end()), forms.end());
  return forms;
}

}  // namespace

std::string shown_safely(std::string_view text) {
  return rewrite_controls(text, [](std::string& out, char32_t c) {
    const auto code = static_cast<unsigned>(c);
    out += c < 0x80 ? fmt::format("\\x{:02x}", code) : fmt::format("\\u{:04x}", code);
  });
}

std::string without_control_characters(std::string_view text) {
  return rewrite_controls(text, [](std::string&, char32_t) {});
}

bool is_control_code_point(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool has_control_code_point(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (is_control_code_point(next_code_point(text, pos))) return true;
  }
  return false;
}

std::string mask_secret(std::string text, std::string_view secret) {
  if (secret.empty()) return text;
  for (const std::string& form : secret_forms(secret)) replace_all(text, form);
  return text;
}

}  // namespace zerv::platform
