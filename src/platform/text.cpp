/*
 * Validates, repairs and decodes UTF-8 text, then splits, strips, measures and indexes it by code
 * point. valid_sequence_length is the one decoder underneath: is_valid_utf8, utf8_error,
 * drop_invalid_utf8 and next_code_point all call it, and next_code_point in turn drives stripping,
 * code point offsets, splitlines and display_width. The read_text_* functions first drop invalid
 * sequences, then turn CRLF and lone CR into LF. Both steps only ever shorten the text, so they
 * can work inside the buffer that was read. The remaining helpers are independent: line-feed
 * counting with SSE2/AVX2, float formatting, and the common prefix and suffix of two texts.
 */
#include "platform/text.h"

#if defined(__SSE2__)
#include <emmintrin.h>
#endif
#if defined(__x86_64__) && defined(__GNUC__)
#include <immintrin.h>
#endif

#include <fmt/format.h>

#include <cmath>
#include <cstdint>
#include <cstring>

namespace zerv::platform {
namespace {

// Length of the well-formed sequence at `pos`, or 0 when the bytes there start an
// invalid one; `bad` receives the length of the maximal invalid subpart to skip.
std::size_t valid_sequence_length(std::string_view s, std::size_t pos, std::size_t& bad) {
  const auto byte = [&](std::size_t i) { return static_cast<unsigned char>(s[i]); };
  const unsigned char b0 = byte(pos);
  // A lead byte that can start nothing is skipped alone. The caller must ensure pos < s.size(),
  // since byte(pos) is read unchecked.
  bad = 1;
  if (b0 < 0x80) return 1;
  std::size_t need;
  // Only the first continuation byte gets a narrower range: after E0 it must be A0..BF and after
  // F0 it must be 90..BF, which rejects overlong forms.
  unsigned char lo = 0x80, hi = 0xBF;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    need = 1;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    need = 2;
    if (b0 == 0xE0) lo = 0xA0;
    if (b0 == 0xED) hi = 0x9F;  // no surrogates
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    need = 3;
    if (b0 == 0xF0) lo = 0x90;
    if (b0 == 0xF4) hi = 0x8F;  // nothing above U+10FFFF
  } else {
    // The bytes 80..C1 and F5..FF cannot lead a sequence; C0 and C1 could only encode overlong
    // forms.
    return 0;
  }
  for (std::size_t i = 1; i <= need; ++i) {
    if (pos + i >= s.size()) {
      // A sequence cut off by the end of the text is skipped whole. For example, "E2 82" at the
      // end gives bad = 2.
      bad = i;
      return 0;
    }
    const unsigned char b = byte(pos + i);
    const unsigned char first_lo = i == 1 ? lo : 0x80;
    const unsigned char first_hi = i == 1 ? hi : 0xBF;
    if (b < first_lo || b > first_hi) {
      // The lead byte plus the i-1 good continuation bytes form the skipped part, and the
      // offending byte is read again as a new start. For example, "E2 41" gives bad = 1, and 41 is
      // then kept as "A".
      bad = i;
      return 0;
    }
  }
  return need + 1;
}

}  // namespace

bool is_valid_utf8(std::string_view bytes) {
  std::size_t pos = 0, bad = 0;
  while (pos < bytes.size()) {
    // Source text is mostly ASCII: skip it 32 bytes at a time, then eight.
    while (pos + 32 <= bytes.size()) {
      std::uint64_t words[4];
      std::memcpy(words, bytes.data() + pos, sizeof words);
      if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ull) != 0) break;
      pos += 32;
    }
    if (pos + 8 <= bytes.size()) {
      std::uint64_t word;
      std::memcpy(&word, bytes.data() + pos, 8);
      if ((word & 0x8080808080808080ull) == 0) {
        pos += 8;
        continue;
      }
    }
    // This byte-at-a-time step handles both the last 1..7 bytes and the ASCII bytes that come
    // before a non-ASCII byte inside an 8-byte word.
    if (static_cast<unsigned char>(bytes[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t n = valid_sequence_length(bytes, pos, bad);
    if (n == 0) return false;
    pos += n;
  }
  return true;
}

std::optional<std::string> utf8_error(std::string_view bytes) {
  std::size_t pos = 0, bad = 0;
  while (pos < bytes.size()) {
    // This check has no ASCII fast path because it must report the exact offset of the first byte
    // that does not decode.
    const std::size_t n = valid_sequence_length(bytes, pos, bad);
    if (n == 0) {
      return fmt::format("invalid UTF-8 byte 0x{:02x} at offset {}",
                         static_cast<unsigned char>(bytes[pos]), pos);
    }
    pos += n;
  }
  return std::nullopt;
}

std::optional<std::string> decode_utf8_strict(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return std::string(bytes);
}

namespace {

// Drops the invalid parts of `text` in place; the valid runs between them move down whole.
// Removes the invalid sequences of the `size` bytes at `text` in place; returns the new size.
std::size_t drop_invalid_utf8(char* text, std::size_t size) {
  const std::string_view view(text, size);
  // run marks where the current valid run began, and out is where kept bytes are written. out <=
  // run always holds, so the runs only move down.
  std::size_t pos = 0, bad = 0, run = 0, out = 0;
  const auto keep_run = [&] {
    // The source and destination can overlap, so memmove is needed. For "ab\xFFcd", the first call
    // keeps "ab" in place, bad = 1 skips FF, and the final call moves "cd" from offset 3 to offset
    // 2, giving size 4.
    if (out != run) std::memmove(text + out, text + run, pos - run);
    out += pos - run;
  };
  while (pos < size) {
    if (static_cast<unsigned char>(text[pos]) < 0x80) {
      ++pos;
      continue;
    }
    const std::size_t n = valid_sequence_length(view, pos, bad);
    if (n == 0) {
      keep_run();
      pos += bad;
      run = pos;
      continue;
    }
    pos += n;
  }
  keep_run();
  return out;
}

void drop_invalid_utf8(std::string& text) {
  text.resize(drop_invalid_utf8(text.data(), text.size()));
}

// Turns every CRLF and lone CR of the `size` bytes at `text` into LF, in place; returns the
// new size.
std::size_t fold_line_ends(char* text, std::size_t size) {
  // out never passes i, so each write lands on a byte already read. For example, "a\r\nb\rc"
  // becomes "a\nb\nc" and the size goes from 6 to 5.
  std::size_t out = 0;
  for (std::size_t i = 0; i < size; ++i) {
    if (text[i] == '\r') {
      text[out++] = '\n';
      if (i + 1 < size && text[i + 1] == '\n') ++i;
    } else {
      text[out++] = text[i];
    }
  }
  return out;
}

}  // namespace

std::string decode_utf8_lossy(std::string_view bytes) {
  std::string out(bytes);
  // Valid input costs only the check and the copy.
  if (!is_valid_utf8(bytes)) drop_invalid_utf8(out);
  return out;
}

std::string decode_utf8_replacing(std::string_view bytes) {
  if (is_valid_utf8(bytes)) return std::string(bytes);
  std::string out;
  out.reserve(bytes.size());
  for (std::size_t pos = 0; pos < bytes.size();) {
    const std::size_t start = pos;
    const char32_t c = next_code_point(bytes, pos);
    // next_code_point also returns U+FFFD for a real U+FFFD in the input, but that one advances
    // three bytes. Only a one-byte advance marks an invalid byte, and each invalid byte becomes
    // its own U+FFFD. For example, "E2 82 41" gives two U+FFFD followed by "A".
    if (c == 0xFFFD && pos - start == 1) {
      out += "\uFFFD";
    } else {
      out.append(bytes.substr(start, pos - start));
    }
  }
  return out;
}

std::string translate_line_ends(std::string_view text) {
  std::string out(text);
  // A text without CR is returned as an unchanged copy.
  if (text.find('\r') == std::string_view::npos) return out;
  out.resize(fold_line_ends(out.data(), out.size()));
  return out;
}

std::optional<std::string> read_text_strict(std::string_view bytes) {
  if (!is_valid_utf8(bytes)) return std::nullopt;
  return translate_line_ends(bytes);
}

std::string read_text_lossy(std::string_view bytes) {
  return translate_line_ends(decode_utf8_lossy(bytes));
}

std::string read_text_lossy_moved(std::string&& bytes) {
  // The moved buffer is reused, so the text is never copied, and resize only shrinks it.
  std::string text = std::move(bytes);
  text.resize(read_text_lossy_in_place(text.data(), text.size()).size());
  return text;
}

std::string_view read_text_lossy_in_place(char* bytes, std::size_t size) {
  // Both steps only ever shorten the text, so they work in the buffer that was read.
  if (!is_valid_utf8({bytes, size})) size = drop_invalid_utf8(bytes, size);
  // The bytes past the returned size are left as they were; the returned view points into the
  // caller's buffer.
  if (std::memchr(bytes, '\r', size) != nullptr) size = fold_line_ends(bytes, size);
  return {bytes, size};
}

namespace {

std::size_t count_line_feeds_sse2(const char* at, const char* const end) {
  std::size_t count = 0;
#if defined(__SSE2__)
  // Sixteen bytes at a time: each byte lane counts its line feeds (a match compares to -1,
  // so subtracting it adds one) for up to 255 blocks, then the lanes are summed.
  const __m128i feed = _mm_set1_epi8('\n');
  while (end - at >= 16) {
    __m128i lanes = _mm_setzero_si128();
    // Each byte lane counts up to 255 before it would wrap, hence at most 255 blocks per round.
    // For example, 4096 bytes take one round of 255 blocks and then one of 1.
    for (int block = 0; block < 255 && end - at >= 16; ++block, at += 16) {
      const __m128i bytes = _mm_loadu_si128(reinterpret_cast<const __m128i*>(at));
      lanes = _mm_sub_epi8(lanes, _mm_cmpeq_epi8(bytes, feed));
    }
    // Summing absolute differences against zero adds the eight byte counts of each 64-bit half.
    const __m128i sums = _mm_sad_epu8(lanes, _mm_setzero_si128());
    count += static_cast<std::size_t>(_mm_cvtsi128_si32(sums)) +
             static_cast<std::size_t>(_mm_cvtsi128_si32(_mm_srli_si128(sums, 8)));
  }
#endif
  // This loop covers the tail under 16 bytes, or the whole text when SSE2 is not compiled in.
  for (; at < end; ++at) count += *at == '\n';
  return count;
}

#if defined(__x86_64__) && defined(__GNUC__)
// The same over 32 bytes at a time, for processors that have AVX2; the rest of the text,
// under 32 bytes, is left to the caller.
__attribute__((target("avx2"))) std::size_t count_line_feeds_avx2(const char*& at,
                                                                  const char* const end) {
  std::size_t count = 0;
  const __m256i feed = _mm256_set1_epi8('\n');
  while (end - at >= 32) {
    __m256i lanes = _mm256_setzero_si256();
    // Same 255-block limit as the SSE2 loop, since the lanes are still 8 bits wide. `at` is
    // advanced by reference, so the caller continues from where this stopped.
    for (int block = 0; block < 255 && end - at >= 32; ++block, at += 32) {
      const __m256i bytes = _mm256_loadu_si256(reinterpret_cast<const __m256i*>(at));
      lanes = _mm256_sub_epi8(lanes, _mm256_cmpeq_epi8(bytes, feed));
    }
    const __m256i sums = _mm256_sad_epu8(lanes, _mm256_setzero_si256());
    count += static_cast<std::size_t>(_mm256_extract_epi64(sums, 0)) +
             static_cast<std::size_t>(_mm256_extract_epi64(sums, 1)) +
             static_cast<std::size_t>(_mm256_extract_epi64(sums, 2)) +
             static_cast<std::size_t>(_mm256_extract_epi64(sums, 3));
  }
  return count;
}
#endif

}  // namespace

std::size_t count_line_feeds(std::string_view text) {
  const char* at = text.data();
  const char* const end = at + text.size();
  std::size_t count = 0;
#if defined(__x86_64__) && defined(__GNUC__)
  // The processor is queried once per process. After the AVX2 pass, fewer than 32 bytes remain for
  // the SSE2 and scalar loops.
  static const bool has_avx2 = __builtin_cpu_supports("avx2");
  if (has_avx2) count = count_line_feeds_avx2(at, end);
#endif
  return count + count_line_feeds_sse2(at, end);
}

bool is_space(char32_t c) {
  // This is the same set as kSpaceRanges in regex.cpp, so stripping and the regex \s agree.
  return (c >= 0x09 && c <= 0x0D) || (c >= 0x1C && c <= 0x20) || c == 0x85 || c == 0xA0 ||
         c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F ||
         c == 0x205F || c == 0x3000;
}

char32_t next_code_point(std::string_view text, std::size_t& pos) {
  std::size_t bad = 0;
  const std::size_t n = valid_sequence_length(text, pos, bad);
  if (n == 0) {
    // An invalid sequence advances exactly one byte, not the length valid_sequence_length reports
    // as bad, so each bad byte yields one U+FFFD. pos must be below text.size().
    ++pos;
    return 0xFFFD;
  }
  const auto b = [&](std::size_t i) {
    return static_cast<char32_t>(static_cast<unsigned char>(text[pos + i]));
  };
  char32_t cp;
  switch (n) {
    case 1:
      cp = b(0);
      break;
    case 2:
      // For example, "C3 A9" gives (0x03 << 6) | 0x29 = 0xE9.
      cp = ((b(0) & 0x1F) << 6) | (b(1) & 0x3F);
      break;
    case 3:
      cp = ((b(0) & 0x0F) << 12) | ((b(1) & 0x3F) << 6) | (b(2) & 0x3F);
      break;
    default:
      cp = ((b(0) & 0x07) << 18) | ((b(1) & 0x3F) << 12) | ((b(2) & 0x3F) << 6) | (b(3) & 0x3F);
  }
  pos += n;
  return cp;
}

void append_utf8(std::string& out, char32_t cp) {
  if (cp < 0x80) {
    out.push_back(static_cast<char>(cp));
  } else if (cp < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else if (cp < 0x10000) {
    // For example, U+20AC is written as E2 82 AC.
    out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
  }
}

namespace {

// Offset of the first code point of `text` that is no white space.
std::size_t leading_space_end(std::string_view text) {
  std::size_t begin = 0;
  while (begin < text.size()) {
    std::size_t next = begin;
    // The decode works on a copy, so begin moves only past a white-space code point. An invalid
    // byte decodes as U+FFFD, which is not white space, so stripping stops there.
    if (!is_space(next_code_point(text, next))) break;
    begin = next;
  }
  return begin;
}

// Offset just past the last code point at or after `begin` that is no white space. From
// the right, the last code point is the complete sequence that ends the text; bytes that
// do not decode as one are no white space (as when decoding from the left).
std::size_t trailing_space_start(std::string_view text, std::size_t begin) {
  std::size_t end = text.size();
  while (end > begin) {
    std::size_t start = end - 1;
    // The scan steps back over at most three continuation bytes and never goes before begin. For
    // example, with "a" followed by E3 80 80 (U+3000), start goes from 3 to 1.
    while (start > begin && end - start < 4 &&
           (static_cast<unsigned char>(text[start]) & 0xC0) == 0x80) {
      --start;
    }
    std::size_t pos = start;
    const char32_t cp = next_code_point(text, pos);
    // The decode must end exactly at end. A truncated or invalid tail is kept rather than
    // stripped.
    if (pos != end || !is_space(cp)) break;
    end = start;
  }
  return end;
}

}  // namespace

std::string lstrip(std::string_view text) {
  return std::string(text.substr(leading_space_end(text)));
}

std::string rstrip(std::string_view text) { return std::string(rstrip_view(text)); }

std::string_view rstrip_view(std::string_view text) {
  return text.substr(0, trailing_space_start(text, 0));
}

std::string_view strip_view(std::string_view text) {
  const std::size_t begin = leading_space_end(text);
  // The trailing scan cannot cross begin, so a text of only white space gives an empty view.
  return text.substr(begin, trailing_space_start(text, begin) - begin);
}

std::string strip(std::string_view text) { return std::string(strip_view(text)); }

std::string to_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    // Only ASCII letters change; every other byte is kept as it is.
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::size_t cp_length(std::string_view text) {
  std::size_t count = 0, pos = 0;
  while (pos < text.size()) {
    // Each invalid byte counts as one code point, matching how next_code_point advances.
    next_code_point(text, pos);
    ++count;
  }
  return count;
}

std::size_t cp_offset(std::string_view text, std::size_t index) {
  std::size_t pos = 0;
  // An index past the end yields text.size().
  for (std::size_t i = 0; i < index && pos < text.size(); ++i) next_code_point(text, pos);
  return pos;
}

std::string cp_substr(std::string_view text, std::size_t start, std::size_t count) {
  const std::size_t begin = cp_offset(text, start);
  std::size_t end = begin;
  // A start or count that runs past the end is clipped to the text.
  for (std::size_t i = 0; i < count && end < text.size(); ++i) next_code_point(text, end);
  return std::string(text.substr(begin, end - begin));
}

std::vector<std::string> splitlines(std::string_view text) {
  std::vector<std::string> lines;
  std::size_t start = 0, pos = 0;
  while (pos < text.size()) {
    const std::size_t here = pos;
    const char32_t cp = next_code_point(text, pos);
    // A CR followed by LF is one break, and 0x1F is not a break. For example, "a\r\nb\n" gives
    // ["a", "b"], and "" gives no lines.
    const bool is_break = cp == '\n' || cp == '\r' || cp == 0x0B || cp == 0x0C ||
                          (cp >= 0x1C && cp <= 0x1E) || cp == 0x85 || cp == 0x2028 || cp == 0x2029;
    if (!is_break) continue;
    lines.emplace_back(text.substr(start, here - start));
    if (cp == '\r' && pos < text.size() && text[pos] == '\n') ++pos;
    start = pos;
  }
  // A break at the very end adds no empty last line.
  if (start < text.size()) lines.emplace_back(text.substr(start));
  return lines;
}

std::vector<std::string> split_lines_lf(std::string_view text) {
  std::vector<std::string> pieces;
  std::size_t start = 0;
  while (true) {
    // Unlike splitlines, the text after the last LF is always a piece. For example, "a\n" gives
    // ["a", ""], and "" gives [""].
    const std::size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) {
      pieces.emplace_back(text.substr(start));
      return pieces;
    }
    pieces.emplace_back(text.substr(start, nl - start));
    start = nl + 1;
  }
}

namespace {

bool is_wide(char32_t cp) {
  struct Range {
    char32_t first, last;
  };
  static constexpr Range kWide[] = {
      {0x1100, 0x115F},   {0x231A, 0x231B},   {0x2329, 0x232A},   {0x23E9, 0x23EC},
      {0x23F0, 0x23F0},   {0x23F3, 0x23F3},   {0x25FD, 0x25FE},   {0x2614, 0x2615},
      {0x2648, 0x2653},   {0x267F, 0x267F},   {0x2693, 0x2693},   {0x26A1, 0x26A1},
      {0x26AA, 0x26AB},   {0x26BD, 0x26BE},   {0x26C4, 0x26C5},   {0x26CE, 0x26CE},
      {0x26D4, 0x26D4},   {0x26EA, 0x26EA},   {0x26F2, 0x26F3},   {0x26F5, 0x26F5},
      {0x26FA, 0x26FA},   {0x26FD, 0x26FD},   {0x2705, 0x2705},   {0x270A, 0x270B},
      {0x2728, 0x2728},   {0x274C, 0x274C},   {0x274E, 0x274E},   {0x2753, 0x2755},
      {0x2757, 0x2757},   {0x2795, 0x2797},   {0x27B0, 0x27B0},   {0x27BF, 0x27BF},
      {0x2B1B, 0x2B1C},   {0x2B50, 0x2B50},   {0x2B55, 0x2B55},   {0x2E80, 0x303E},
      {0x3041, 0x33FF},   {0x3400, 0x4DBF},   {0x4E00, 0x9FFF},   {0xA000, 0xA4CF},
      {0xA960, 0xA97F},   {0xAC00, 0xD7A3},   {0xF900, 0xFAFF},   {0xFE10, 0xFE19},
      {0xFE30, 0xFE6F},   {0xFF00, 0xFF60},   {0xFFE0, 0xFFE6},   {0x16FE0, 0x18CFF},
      {0x1B000, 0x1B2FF}, {0x1F004, 0x1F004}, {0x1F0CF, 0x1F0CF}, {0x1F18E, 0x1F18E},
      {0x1F191, 0x1F19A}, {0x1F200, 0x1F2FF}, {0x1F300, 0x1F64F}, {0x1F680, 0x1F6FF},
      {0x1F7E0, 0x1F7EB}, {0x1F90C, 0x1F9FF}, {0x1FA70, 0x1FAFF}, {0x20000, 0x2FFFD},
      {0x30000, 0x3FFFD},
  };
  // The early exit on cp < r.first depends on the ranges being in ascending order.
  for (const Range& r : kWide) {
    if (cp < r.first) return false;
    if (cp <= r.last) return true;
  }
  return false;
}

}  // namespace

std::size_t display_width(std::string_view text) {
  std::size_t width = 0;
  for (std::size_t pos = 0; pos < text.size();)
    width += is_wide(next_code_point(text, pos)) ? 2 : 1;
  return width;
}

std::string float_repr(double value) {
  if (std::isnan(value)) return "nan";
  if (std::isinf(value)) return value < 0 ? "-inf" : "inf";
  std::string text = fmt::format("{}", value);
  // fmt's "{}" can print an integral value with no point or exponent. For example, 3.0 prints as
  // "3" and becomes "3.0", while 2.5 stays "2.5".
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

std::pair<std::size_t, std::size_t> shared_ends(std::string_view old, std::string_view updated) {
  std::size_t head = 0;
  while (head < old.size() && head < updated.size() && old[head] == updated[head]) ++head;
  std::size_t tail = 0;
  // The suffix may not reach into the common prefix of either text, so head + tail never exceeds
  // either size. For example, "hello world" against "hello there world" gives {6, 5}, leaving
  // "there " as the inserted middle.
  while (tail < old.size() - head && tail < updated.size() - head &&
         old[old.size() - 1 - tail] == updated[updated.size() - 1 - tail]) {
    ++tail;
  }
  return {head, tail};
}

}  // namespace zerv::platform
