// UTF-8 text helpers. Text is UTF-8 in std::string; lengths, cuts and positions here
// count code points, never bytes.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zerv::platform {

// True when `bytes` is well-formed UTF-8 by the strict rules: no overlong forms, no
// surrogates, nothing above U+10FFFF, no truncated sequence.
bool is_valid_utf8(std::string_view bytes);

// The text, or nothing when `bytes` is not well-formed UTF-8.
std::optional<std::string> decode_utf8_strict(std::string_view bytes);

// The text with every maximal invalid subpart dropped (decoding resumes at the next byte).
std::string decode_utf8_lossy(std::string_view bytes);

// The text with U+FFFD in place of each byte that is not part of a well-formed sequence.
std::string decode_utf8_replacing(std::string_view bytes);

// Why `bytes` is not well-formed UTF-8, naming the first bad byte and its offset ("invalid
// UTF-8 byte 0xff at offset 3"), or nothing when it is well-formed.
std::optional<std::string> utf8_error(std::string_view bytes);

// CRLF and a lone CR become LF. Apply after decoding.
std::string translate_line_ends(std::string_view text);

// Strict decoding plus line-end translation; nothing when the bytes are not UTF-8.
std::optional<std::string> read_text_strict(std::string_view bytes);
// Lossy decoding plus line-end translation.
std::string read_text_lossy(std::string_view bytes);
// The same, reusing the buffer when the bytes need no change.
std::string read_text_lossy_moved(std::string&& bytes);

// read_text_lossy_moved in place: mends the `size` bytes at `bytes` and returns the text,
// which starts at `bytes` and is never longer.
std::string_view read_text_lossy_in_place(char* bytes, std::size_t size);

// The number of LF bytes in `text`.
std::size_t count_line_feeds(std::string_view text);

// Whitespace as str.isspace() defines it: U+0009..U+000D, U+001C..U+001F, U+0020, U+0085,
// U+00A0, U+1680, U+2000..U+200A, U+2028, U+2029, U+202F, U+205F, U+3000.
bool is_space(char32_t code_point);

// Removes that whitespace at both ends / the start / the end.
std::string strip(std::string_view text);
// The part of `text` that strip keeps, without a copy.
std::string_view strip_view(std::string_view text);
std::string lstrip(std::string_view text);
std::string rstrip(std::string_view text);
// The part of `text` that rstrip keeps, without a copy.
std::string_view rstrip_view(std::string_view text);

// ASCII letters to lower case; every other character unchanged.
std::string to_lower(std::string_view text);

// Number of code points (an invalid byte counts as one).
std::size_t cp_length(std::string_view text);

// Byte offset of code point `index` (the size of `text` when past the end).
std::size_t cp_offset(std::string_view text, std::size_t index);

// At most `count` code points starting at code point `start`.
std::string cp_substr(std::string_view text, std::size_t start,
                      std::size_t count = std::string_view::npos);

// The first `count` code points.
inline std::string cp_cut(std::string_view text, std::size_t count) {
  return cp_substr(text, 0, count);
}

// Decodes one code point at `pos` and advances `pos`; an invalid byte yields U+FFFD
// and advances by one.
char32_t next_code_point(std::string_view text, std::size_t& pos);

// Appends the UTF-8 form of `code_point`.
void append_utf8(std::string& out, char32_t code_point);

// Line boundaries as str.splitlines() knows them: LF, CR, CRLF, VT, FF, U+001C..U+001E,
// U+0085, U+2028, U+2029. Line ends are not kept.
std::vector<std::string> splitlines(std::string_view text);

// Splits at "\n" only; a final "\n" gives a final empty piece, like str.split("\n").
std::vector<std::string> split_lines_lf(std::string_view text);

// Terminal columns that `text` fills: two for East Asian wide and fullwidth characters
// (CJK, Hangul, fullwidth forms, most emoji), one for every other code point.
std::size_t display_width(std::string_view text);

// A floating-point number in its shortest round-trip text, the form that reads back
// as the same value, at least one digit after the point ("0.0", "0.0123"), exponent form
// below 1e-4 and from 1e16 on ("8.4e-07", "1e+16"), "inf", "-inf" and "nan".
std::string float_repr(double value);

// How many bytes `old` and `updated` share at their start, and how many more at their end
// (never overlapping the shared start): what lies between is what an edit changed.
std::pair<std::size_t, std::size_t> shared_ends(std::string_view old, std::string_view updated);

}  // namespace zerv::platform
