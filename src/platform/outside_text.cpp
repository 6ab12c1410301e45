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

// True when some byte may need a change: a control byte other than LF and tab (LF too
// unless `line_feed_stays`) or anything beyond ASCII (a C1 character, an invalid byte).
bool may_need_change(std::string_view text, bool line_feed_stays) {
  return std::any_of(text.begin(), text.end(), [line_feed_stays](char c) {
    const auto u = static_cast<unsigned char>(c);
    return (u < 0x20 && u != '\t' && (u != '\n' || !line_feed_stays)) || u >= 0x7F;
  });
}

// Walks `text` once: each character that `changes` other than the CR of a CR LF goes to
// `on_control`, everything else is copied. `changes` holds for no ASCII character other
// than a control, and none but tab when LF does not stay.
template <class Changes, class OnControl>
std::string rewrite_controls(std::string_view text, Changes changes, OnControl on_control,
                             bool line_feed_stays = true) {
  if (!may_need_change(text, line_feed_stays)) return std::string(text);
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

// Invisible characters that format text (Unicode category Cf, as of Unicode 15).
bool is_format_character(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0xAD, 0xAD},       {0x600, 0x605},     {0x61C, 0x61C},     {0x6DD, 0x6DD},
      {0x70F, 0x70F},     {0x890, 0x891},     {0x8E2, 0x8E2},     {0x180E, 0x180E},
      {0x200B, 0x200F},   {0x202A, 0x202E},   {0x2060, 0x2064},   {0x2066, 0x206F},
      {0xFEFF, 0xFEFF},   {0xFFF9, 0xFFFB},   {0x110BD, 0x110BD}, {0x110CD, 0x110CD},
      {0x13430, 0x1343F}, {0x1BCA0, 0x1BCA3}, {0x1D173, 0x1D17A}, {0xE0001, 0xE0001},
      {0xE0020, 0xE007F}};
  if (c < 0xAD) return false;
  return std::any_of(std::begin(kRanges), std::end(kRanges),
                     [c](const auto& range) { return c >= range.first && c <= range.second; });
}

// Unicode's Default_Ignorable_Code_Point (as of Unicode 15): characters that a font draws as
// nothing at all, such as variation selectors, U+17B4, the Hangul fillers and tags.
bool is_default_ignorable(char32_t c) {
  static constexpr std::pair<char32_t, char32_t> kRanges[] = {
      {0xAD, 0xAD},       {0x34F, 0x34F},    {0x61C, 0x61C},   {0x115F, 0x1160}, {0x17B4, 0x17B5},
      {0x180B, 0x180F},   {0x200B, 0x200F},  {0x202A, 0x202E}, {0x2060, 0x206F}, {0x3164, 0x3164},
      {0xFE00, 0xFE0F},   {0xFEFF, 0xFEFF},  {0xFFA0, 0xFFA0}, {0xFFF0, 0xFFF8}, {0x1BCA0, 0x1BCA3},
      {0x1D173, 0x1D17A}, {0xE0000, 0xE0FFF}};
  if (c < 0xAD) return false;
  return std::any_of(std::begin(kRanges), std::end(kRanges),
                     [c](const auto& range) { return c >= range.first && c <= range.second; });
}

// Characters that show nothing, or no more than a blank where none is expected: the
// default-ignorable ones (among them those that reorder the line, such as U+202E, and the
// Hangul fillers) and the blank Braille pattern U+2800.
bool shows_nothing(char32_t c) { return is_default_ignorable(c) || c == 0x2800; }

// What a kept text loses beside the control characters: format characters, what shows
// nothing or a mere blank, and the line and paragraph separators.
bool is_invisible(char32_t c) {
  return is_format_character(c) || shows_nothing(c) || c == 0x2028 || c == 0x2029;
}

// What may split a key that a service echoes without changing how it reads: blanks, control
// characters, and characters that show nothing or a mere blank.
bool splits_a_secret(char32_t c) {
  return is_space(c) || is_control_code_point(c) || is_format_character(c) || shows_nothing(c);
}

// The character written by the percent-encoded bytes at `pos` ("%2F", "%C3%A9"), and the end
// of its writing; nothing when they write no whole character.
std::optional<std::pair<char32_t, std::size_t>> percent_character_at(std::string_view text,
                                                                     std::size_t pos) {
  std::string bytes;
  std::size_t at = pos;
  while (bytes.size() < 4 && at < text.size() && text[at] == '%') {
    const auto value = hex_value(text, at + 1, 2);
    if (!value) break;
    bytes += static_cast<char>(*value);
    at += 3;
    std::size_t read = 0;
    const char32_t c = next_code_point(bytes, read);
    if (read == bytes.size() && (c != 0xFFFD || bytes == "\xef\xbf\xbd")) {
      return std::pair{c, at};
    }
  }
  return std::nullopt;
}

// The character written at `pos` in any of the forms a service may give it: as it stands,
// JSON-escaped ("\u0073", a surrogate pair, "\/", "\n"), as shown_safely writes a control
// ("\x1b") or percent-encoded ("%2F", "+" for a blank). Moves `pos` past it.
char32_t read_character(std::string_view text, std::size_t& pos) {
  const char first = text[pos];
  if (first == '\\' && pos + 1 < text.size()) {
    const char kind = text[pos + 1];
    static constexpr std::string_view kShortEscapes = "/\\\"ntrbf";
    static constexpr std::string_view kShortValues = "/\\\"\n\t\r\b\f";
    if (const auto which = kShortEscapes.find(kind); which != std::string_view::npos) {
      pos += 2;
      return static_cast<unsigned char>(kShortValues[which]);
    }
    if (const auto unit = u_escape_at(text, pos)) {
      if (*unit < 0xD800 || *unit > 0xDFFF) {
        pos += 6;
        return *unit;
      }
      const auto low = u_escape_at(text, pos + 6);
      if (*unit < 0xDC00 && low && *low >= 0xDC00 && *low <= 0xDFFF) {
        pos += 12;
        return 0x10000 + ((*unit - 0xD800) << 10) + (*low - 0xDC00);
      }
    }
    if (kind == 'x') {
      const auto value = hex_value(text, pos + 2, 2);
      if (value && splits_a_secret(*value)) {
        pos += 4;
        return *value;
      }
    }
  } else if (first == '%') {
    if (const auto decoded = percent_character_at(text, pos)) {
      pos = decoded->second;
      return decoded->first;
    }
  } else if (first == '+') {
    ++pos;
    return ' ';
  }
  return next_code_point(text, pos);
}

// Calls `on_character(c, begin, end)` for each character of `text` as it reads (see
// read_character) but those that may split a key, with the bytes that write it.
template <class OnCharacter>
void for_each_read_character(std::string_view text, OnCharacter on_character) {
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t begin = pos;
    const char32_t c = read_character(text, pos);
    if (!splits_a_secret(c)) on_character(c, begin, pos);
  }
}

// Finds a key in a stream of characters, overlapping occurrences included (Knuth-Morris-
// Pratt: time linear in the key and the stream, whatever they hold; memory for the key only).
class KeyFinder {
 public:
  explicit KeyFinder(std::u32string key)
      : key_(std::move(key)), fallback_(key_.size(), 0), begins_(key_.size(), 0) {
    for (std::size_t i = 1, k = 0; i < key_.size(); ++i) {
      while (k > 0 && key_[i] != key_[k]) k = fallback_[k - 1];
      if (key_[i] == key_[k]) ++k;
      fallback_[i] = k;
    }
  }

  // The next character, written by the bytes from `begin` to `end`.
  void add(char32_t c, std::size_t begin, std::size_t end) {
    begins_[seen_++ % key_.size()] = begin;
    while (matched_ > 0 && c != key_[matched_]) matched_ = fallback_[matched_ - 1];
    if (c == key_[matched_]) ++matched_;
    if (matched_ == key_.size()) {
      ranges_.emplace_back(begins_[seen_ % key_.size()], end);
      matched_ = fallback_[matched_ - 1];
    }
  }

  // The byte ranges of the occurrences found, in order.
  std::vector<std::pair<std::size_t, std::size_t>>& ranges() { return ranges_; }

 private:
  std::u32string key_;
  std::vector<std::size_t> fallback_;
  std::vector<std::size_t> begins_;  // where the last key_.size() characters began
  std::size_t seen_ = 0, matched_ = 0;
  std::vector<std::pair<std::size_t, std::size_t>> ranges_;
};

// The visible escape of `c`: "\x1b" for C0 and DEL, "\u009b" up to U+FFFF, "\U000e0100"
// beyond.
void write_escape(std::string& out, char32_t c) {
  const auto code = static_cast<unsigned>(c);
  if (c < 0x80) {
    out += fmt::format("\\x{:02x}", code);
  } else if (c <= 0xFFFF) {
    out += fmt::format("\\u{:04x}", code);
  } else {
    out += fmt::format("\\U{:08x}", code);
  }
}

// Whether a query parameter of this name carries a secret.
bool names_secret_parameter(std::string_view name) {
  static constexpr std::string_view kWords[] = {"token", "key",       "password", "secret",
                                                "sig",   "signature", "auth"};
  std::string lower;
  lower.reserve(name.size());
  for (const char c : name)
    lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
  return std::any_of(std::begin(kWords), std::end(kWords),
                     [&](std::string_view word) { return lower.find(word) != std::string::npos; });
}

// The query `query` (without its "?") with the values of secret parameters hidden.
void append_redacted_query(std::string& out, std::string_view query) {
  for (std::size_t start = 0; start <= query.size();) {
    std::size_t end = query.find_first_of("&;", start);
    if (end == std::string_view::npos) end = query.size();
    const std::string_view parameter = query.substr(start, end - start);
    const std::size_t equals = parameter.find('=');
    if (equals != std::string_view::npos && equals + 1 < parameter.size() &&
        names_secret_parameter(parameter.substr(0, equals))) {
      out.append(parameter.substr(0, equals + 1)).append("***");
    } else {
      out.append(parameter);
    }
    if (end < query.size()) out.push_back(query[end]);
    start = end + 1;
  }
}

}  // namespace

std::string shown_safely(std::string_view text) {
  const auto changes = [](char32_t c) { return is_control(c) || shows_nothing(c); };
  return rewrite_controls(text, changes, write_escape);
}

std::string shown_on_one_line(std::string_view text) {
  const auto changes = [](char32_t c) {
    return (c != '\t' && is_control_code_point(c)) || shows_nothing(c) || c == 0x2028 ||
           c == 0x2029;
  };
  return rewrite_controls(text, changes, write_escape, false);
}

std::string without_control_characters(std::string_view text) {
  return rewrite_controls(text, is_control, [](std::string&, char32_t) {});
}

std::string without_hidden_characters(std::string_view text) {
  const auto hidden = [](char32_t c) { return is_control(c) || is_invisible(c); };
  return rewrite_controls(text, hidden, [](std::string&, char32_t) {});
}

std::string without_invisible_characters(std::string_view text) {
  return rewrite_controls(text, is_invisible, [](std::string&, char32_t) {});
}

std::string redact_address_credentials(std::string_view text) {
  std::string out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t marker = text.find("://", pos);
    if (marker == std::string_view::npos) break;
    const std::size_t start = marker + 3;
    if (out.empty()) out.reserve(text.size());
    out.append(text.substr(pos, start - pos));
    std::size_t end = text.find_first_of(" \t\r\n'\"<>`", start);
    if (end == std::string_view::npos) end = text.size();
    const std::string_view address = text.substr(start, end - start);
    // The user information runs up to the last "@" before the path, query or fragment.
    std::size_t authority_end = address.find_first_of("/?#\\");
    if (authority_end == std::string_view::npos) authority_end = address.size();
    const std::size_t at = address.substr(0, authority_end).rfind('@');
    std::size_t rest = 0;
    if (at != std::string_view::npos) {
      out.append("***");
      rest = at;
    }
    const std::size_t query = address.find('?', authority_end);
    if (query == std::string_view::npos) {
      out.append(address.substr(rest));
    } else {
      std::size_t fragment = address.find('#', query);
      if (fragment == std::string_view::npos) fragment = address.size();
      out.append(address.substr(rest, query + 1 - rest));
      append_redacted_query(out, address.substr(query + 1, fragment - query - 1));
      out.append(address.substr(fragment));
    }
    pos = end;
  }
  if (pos == 0) return std::string(text);
  out.append(text.substr(pos));
  return out;
}

bool is_control_code_point(char32_t c) { return c < 0x20 || (c >= 0x7F && c <= 0x9F); }

bool has_control_code_point(std::string_view text) {
  for (std::size_t pos = 0; pos < text.size();) {
    if (is_control_code_point(next_code_point(text, pos))) return true;
  }
  return false;
}

std::string mask_secret(std::string text, std::string_view secret) {
  // The key as it stands, and as it reads when its own characters look like escapes: a
  // service echoes the one or the other.
  std::u32string as_written, as_read;
  for (std::size_t pos = 0; pos < secret.size();) {
    const char32_t c = next_code_point(secret, pos);
    if (!splits_a_secret(c)) as_written += c;
  }
  for_each_read_character(secret, [&](char32_t c, std::size_t, std::size_t) { as_read += c; });
  if (as_written.empty() || as_read.empty()) return text;
  // Most texts hold neither key's first character nor an escape: nothing to read then.
  const auto holds = [&text](char32_t c) {
    std::string bytes;
    append_utf8(bytes, c);
    return text.find(bytes) != std::string::npos;
  };
  if (text.find_first_of("\\%") == std::string::npos && !holds(as_written[0]) &&
      !holds(as_read[0])) {
    return text;
  }
  const bool two_forms = as_read != as_written;
  KeyFinder written(std::move(as_written));
  std::optional<KeyFinder> read;
  if (two_forms) read.emplace(std::move(as_read));
  for_each_read_character(text, [&](char32_t c, std::size_t begin, std::size_t end) {
    written.add(c, begin, end);
    if (read) read->add(c, begin, end);
  });
  auto& ranges = written.ranges();
  if (read) {
    const auto middle = static_cast<std::ptrdiff_t>(ranges.size());
    ranges.insert(ranges.end(), read->ranges().begin(), read->ranges().end());
    std::inplace_merge(ranges.begin(), ranges.begin() + middle, ranges.end());
  }
  if (ranges.empty()) return text;
  std::string out;
  out.reserve(text.size());
  std::size_t copied = 0;
  for (std::size_t i = 0; i < ranges.size();) {
    // Ranges that overlap are masked as one.
    const std::size_t begin = ranges[i].first;
    std::size_t end = ranges[i].second;
    for (++i; i < ranges.size() && ranges[i].first < end; ++i) {
      end = std::max(end, ranges[i].second);
    }
    out.append(text, copied, begin - copied).append("***");
    copied = end;
  }
  out.append(text, copied);
  return out;
}

}  // namespace zerv::platform
