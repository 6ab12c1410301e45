#include "platform/outside_text.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <vector>

#include "platform/text.h"

namespace zerv::platform {
namespace {

// A control character that the screen and the kept text lose: every one but LF and tab.
bool is_control(char32_t c) { return c != '\n' && c != '\t' && is_control_code_point(c); }

// The characters that reorder how a line shows (Bidi_Control), such as U+202E, which makes
// what follows it read backwards.
bool is_bidi_control(char32_t c) {
  return c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
         (c >= 0x2066 && c <= 0x2069);
}

// True when some byte may need a change: a control byte or anything beyond ASCII (a C1
// character, an invalid byte).
bool may_need_change(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\n' && u != '\t') || u >= 0x7F;
  });
}

// Walks `text` once: each character that `changes` other than the CR of a CR LF goes to
// `on_control`, everything else is copied. `changes` holds for no ASCII character other
// than a control.
template <class Changes, class OnControl>
std::string rewrite_controls(std::string_view text, Changes changes, OnControl on_control) {
  if (!may_need_change(text)) return std::string(text);
  std::string out;
  out.reserve(text.size());
  for (std::size_t pos = 0; pos < text.size();) {
    const char32_t c = next_code_point(text, pos);
    if (c == '\r' && pos < text.size() && text[pos] == '\n') continue;  // CR LF: keep the LF
    if (changes(c)) {
      on_control(out, c);
    } else {
      append_utf8(out, c);
    }
  }
  return out;
}

std::optional<unsigned> hex_value(std::string_view text, std::size_t pos, std::size_t digits) {
  if (pos + digits > text.size()) return std::nullopt;
  unsigned value = 0;
  for (std::size_t i = pos; i < pos + digits; ++i) {
    const char c = text[i];
    unsigned digit = 0;
    if (c >= '0' && c <= '9') {
      digit = static_cast<unsigned>(c - '0');
    } else if (c >= 'a' && c <= 'f') {
      digit = static_cast<unsigned>(c - 'a' + 10);
    } else if (c >= 'A' && c <= 'F') {
      digit = static_cast<unsigned>(c - 'A' + 10);
    } else {
      return std::nullopt;
    }
    value = value * 16 + digit;
  }
  return value;
}

// The "\uXXXX" escape at `pos` (either case of hex digit): its value, or nothing.
std::optional<unsigned> u_escape_at(std::string_view text, std::size_t pos) {
  if (pos + 1 >= text.size() || text[pos] != '\\' || text[pos + 1] != 'u') return std::nullopt;
  return hex_value(text, pos + 2, 4);
}

// Where one character `c` of a secret may end when it stands at `pos`: written as it is, as
// a JSON escape ("\u0073", "\/", a surrogate pair) or percent-encoded ("%2F", "+" for a
// blank). A backslash may stand both as itself and as the start of its escape, so there can
// be two ends.
std::vector<std::size_t> secret_character_ends(std::string_view text, std::size_t pos, char32_t c) {
  std::vector<std::size_t> ends;
  std::string bytes;
  append_utf8(bytes, c);
  if (text.substr(pos).starts_with(bytes)) ends.push_back(pos + bytes.size());
  if (pos >= text.size()) return ends;
  if (text[pos] == '\\') {
    if (pos + 1 < text.size() && (c == '/' || c == '\\' || c == '"') &&
        text[pos + 1] == static_cast<char>(c)) {
      ends.push_back(pos + 2);
    }
    if (const auto unit = u_escape_at(text, pos)) {
      if (c < 0x10000 && *unit == c) ends.push_back(pos + 6);
      const auto low = u_escape_at(text, pos + 6);
      if (c >= 0x10000 && *unit == 0xD800 + ((c - 0x10000) >> 10) && low &&
          *low == 0xDC00 + ((c - 0x10000) & 0x3FF)) {
        ends.push_back(pos + 12);
      }
    }
  } else if (c == ' ' && text[pos] == '+') {
    ends.push_back(pos + 1);
  } else if (text[pos] == '%') {
    std::size_t at = pos;
    for (const char byte : bytes) {
      const auto value =
          at < text.size() && text[at] == '%' ? hex_value(text, at + 1, 2) : std::nullopt;
      if (!value || *value != static_cast<unsigned char>(byte)) return ends;
      at += 3;
    }
    ends.push_back(at);
  }
  return ends;
}

bool splits_a_secret(char32_t c) { return is_space(c) || is_control_code_point(c); }

// The end of the run of blanks and control characters at `pos`, also in their JSON and
// visible escapes ("\n", "\u001b", "\x1b"), that may split a secret a service echoes.
std::size_t gap_end(std::string_view text, std::size_t pos) {
  while (pos < text.size()) {
    if (text[pos] == '\\' && pos + 1 < text.size()) {
      const char kind = text[pos + 1];
      if (kind == 'n' || kind == 't' || kind == 'r' || kind == 'b' || kind == 'f') {
        pos += 2;
        continue;
      }
      const auto value = kind == 'u'   ? hex_value(text, pos + 2, 4)
                         : kind == 'x' ? hex_value(text, pos + 2, 2)
                                       : std::nullopt;
      if (value && splits_a_secret(*value)) {
        pos += kind == 'u' ? 6 : 4;
        continue;
      }
      return pos;
    }
    std::size_t next = pos;
    if (!splits_a_secret(next_code_point(text, next))) return pos;
    pos = next;
  }
  return pos;
}

// Where the secret's characters from `index` on end when they start at `pos`, each in any of
// its written forms and any two of them split by a gap; nothing when they do not stand there.
std::optional<std::size_t> secret_end(std::string_view text, std::size_t pos,
                                      const std::u32string& secret, std::size_t index = 0) {
  if (index == secret.size()) return pos;
  std::vector<std::size_t> starts{pos};
  if (index > 0) {
    if (const std::size_t after_gap = gap_end(text, pos); after_gap != pos) {
      starts.push_back(after_gap);
    }
  }
  for (const std::size_t start : starts) {
    for (const std::size_t end : secret_character_ends(text, start, secret[index])) {
      if (const auto rest = secret_end(text, end, secret, index + 1)) return rest;
    }
  }
  return std::nullopt;
}

}  // namespace

std::string shown_safely(std::string_view text) {
  const auto changes = [](char32_t c) { return is_control(c) || is_bidi_control(c); };
  return rewrite_controls(text, changes, [](std::string& out, char32_t c) {
    const auto code = static_cast<unsigned>(c);
    out += c < 0x80 ? fmt::format("\\x{:02x}", code) : fmt::format("\\u{:04x}", code);
  });
}

std::string without_control_characters(std::string_view text) {
  return rewrite_controls(text, is_control, [](std::string&, char32_t) {});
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
  std::u32string code_points;
  for (std::size_t pos = 0; pos < secret.size();) code_points += next_code_point(secret, pos);
  const char first = secret[0];
  std::string out;
  std::size_t copied = 0;
  for (std::size_t at = 0; at < text.size();) {
    const char c = text[at];
    if (c == first || c == '\\' || c == '%' || c == '+') {
      if (const auto end = secret_end(text, at, code_points)) {
        out.append(text, copied, at - copied).append("***");
        at = copied = *end;
        continue;
      }
    }
    ++at;
  }
  if (copied == 0) return text;
  out.append(text, copied);
  return out;
}

}  // namespace zerv::platform
