#include "platform/json.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include <cstring>
#include <limits>
#include <utility>

#include "platform/text.h"

namespace zerv::platform {

std::string to_pretty_json(const nlohmann::ordered_json& value) {
  try {
    return value.dump(2, ' ', false);
  } catch (const nlohmann::json::type_error& error) {
    throw JsonError(error.what());
  }
}

namespace {

// The offset of the first byte from `from` on that a JSON string must escape (a control
// character, '"' or '\\'), or text.size() when there is none.
std::size_t next_escape(std::string_view text, std::size_t from) {
  const char* const data = text.data();
#if defined(__SSE2__)
  // Sixteen bytes at a time: a byte is below 0x20 when the unsigned minimum of it and 0x1f
  // is the byte itself.
  const __m128i below = _mm_set1_epi8(0x1f);
  const __m128i quote = _mm_set1_epi8('"');
  const __m128i backslash = _mm_set1_epi8('\\');
  for (; from + 16 <= text.size(); from += 16) {
    const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(data + from));
    const __m128i hits =
        _mm_or_si128(_mm_cmpeq_epi8(_mm_min_epu8(bytes, below), bytes),
                     _mm_or_si128(_mm_cmpeq_epi8(bytes, quote), _mm_cmpeq_epi8(bytes, backslash)));
    if (const int mask = _mm_movemask_epi8(hits); mask != 0) {
      return from + static_cast<std::size_t>(__builtin_ctz(static_cast<unsigned>(mask)));
    }
  }
#endif
  for (; from < text.size(); ++from) {
    const auto c = static_cast<unsigned char>(data[from]);
    if (c < 0x20 || c == '"' || c == '\\') return from;
  }
  return from;
}

}  // namespace

void append_json_string(std::string& out, std::string_view text) {
  if (!is_valid_utf8(text)) throw JsonError("string is not valid UTF-8");
  append_valid_json_string(out, text);
}

namespace {

// The escape of a byte that next_escape stops at, written to `out`; returns its length.
std::size_t escape_of(unsigned char c, char out[6]) {
  static constexpr char kHex[] = "0123456789abcdef";
  // The bytes with a short escape, each with the letter after its backslash.
  static constexpr std::pair<char, char> kShort[] = {
      {'"', '"'}, {'\\', '\\'}, {'\b', 'b'}, {'\f', 'f'}, {'\n', 'n'}, {'\r', 'r'}, {'\t', 't'}};
  out[0] = '\\';
  for (const auto& [byte, letter] : kShort) {
    if (c == static_cast<unsigned char>(byte)) {
      out[1] = letter;
      return 2;
    }
  }
  out[1] = 'u';
  out[2] = '0';
  out[3] = '0';
  out[4] = kHex[c >> 4];
  out[5] = kHex[c & 15];
  return 6;
}

bool needs_escape(unsigned char c) { return c < 0x20 || c == '"' || c == '\\'; }

}  // namespace

void append_valid_json_string(std::string& out, std::string_view text) {
  out.reserve(out.size() + text.size() + 2);
  out.push_back('"');
  for (std::size_t plain = 0;;) {
    const std::size_t at = next_escape(text, plain);
    out.append(text.data() + plain, at - plain);
    if (at == text.size()) break;
    plain = at + 1;
    char escape[6];
    out.append(escape, escape_of(static_cast<unsigned char>(text[at]), escape));
  }
  out.push_back('"');
}

std::size_t json_string_end(std::string_view text, std::size_t quote) {
  // The next quote, found by memchr, closes the string unless an odd run of backslashes
  // stands before it; each run is counted once, so the scan stays linear.
  for (std::size_t i = text.find('"', quote + 1); i != std::string_view::npos;
       i = text.find('"', i + 1)) {
    std::size_t backslashes = 0;
    while (i - backslashes > quote + 1 && text[i - backslashes - 1] == '\\') ++backslashes;
    if (backslashes % 2 == 0) return i + 1;
  }
  return std::string_view::npos;
}

bool json_depth_within_bound(std::string_view text) {
  std::size_t depth = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t end = json_string_end(text, i);
      if (end == std::string_view::npos) return true;
      i = end - 1;
    } else if (c == '[' || c == '{') {
      if (++depth > kMaxJsonDepth) return false;
    } else if ((c == ']' || c == '}') && depth > 0) {
      --depth;
    }
  }
  return true;
}

void throw_bounded_parse_error(const std::exception& error) {
  // The parser quotes the token it was reading, which may be a whole string of the input.
  constexpr std::string_view kQuoted = "last read: '";
  const std::string_view what = error.what();
  const std::size_t at = what.find(kQuoted);
  if (at == std::string_view::npos) throw JsonError(cp_cut(what, 2 * kMaxQuotedJson));
  std::string_view token = what.substr(at + kQuoted.size());
  if (token.ends_with('\'')) token.remove_suffix(1);
  std::string text(what.substr(0, at + kQuoted.size()));
  text += cp_cut(token, kMaxQuotedJson);
  if (cp_length(token) > kMaxQuotedJson) text += "...";
  text += '\'';
  throw JsonError(text);
}

void escape_json_backward(char* buffer, std::size_t size, std::size_t at) {
  const std::size_t escaped = json_string_size(std::string_view(buffer, size)) - 2;
  // Written from the back: the write position never falls below the read position, so no
  // byte is overwritten before it has been read.
  std::size_t write = at + escaped;
  for (std::size_t read = size; read > 0; --read) {
    const auto c = static_cast<unsigned char>(buffer[read - 1]);
    if (!needs_escape(c)) {
      buffer[--write] = static_cast<char>(c);
      continue;
    }
    char escape[6];
    const std::size_t length = escape_of(c, escape);
    write -= length;
    std::memcpy(buffer + write, escape, length);
  }
}

std::size_t json_string_size(std::string_view text) {
  std::size_t size = text.size() + 2;
  for (std::size_t at = next_escape(text, 0); at < text.size(); at = next_escape(text, at + 1)) {
    char escape[6];
    size += escape_of(static_cast<unsigned char>(text[at]), escape) - 1;
  }
  return size;
}

std::optional<std::int64_t> json_whole_number(const nlohmann::json& value) {
  if (value.is_number_unsigned()) {
    const auto number = value.get<std::uint64_t>();
    if (number > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return std::nullopt;
    }
    return static_cast<std::int64_t>(number);
  }
  if (value.is_number_integer()) return value.get<std::int64_t>();
  if (!value.is_number_float()) return std::nullopt;
  // Both bounds are powers of two, exact as doubles; NaN fails both tests.
  const double number = value.get<double>();
  constexpr double kLimit = 9223372036854775808.0;  // 2^63
  if (!(number >= -kLimit && number < kLimit)) return std::nullopt;
  return static_cast<std::int64_t>(number);
}

}  // namespace zerv::platform
