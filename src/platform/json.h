// JSON text in the form the program's files use.
#pragma once

#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>

namespace zerv::platform {

// A value that cannot be written as JSON (a string that is not valid UTF-8).
class JsonError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The deepest nesting of arrays and objects accepted in JSON from outside the program (a
// reply, a download): copying, dumping and comparing a parsed value recurse once per level,
// so a deeper document could exhaust the stack.
inline constexpr std::size_t kMaxJsonDepth = 512;

// The most characters of a refused JSON text that an error message quotes.
inline constexpr std::size_t kMaxQuotedJson = 200;

// Whether the arrays and objects of `text` (outside its strings) nest at most kMaxJsonDepth
// levels deep. Looks at the brackets alone: the text need not be valid JSON.
bool json_depth_within_bound(std::string_view text);

// The position just past the closing quote of the JSON string whose opening quote stands at
// `quote` in `text`, its escapes stepped over unread; npos when the string does not end.
std::size_t json_string_end(std::string_view text, std::size_t quote);

// JSON from outside the program, parsed; the discarded value when it is not JSON or is
// nested deeper than kMaxJsonDepth.
template <class Json>
Json parse_outside_json(std::string_view text) {
  if (!json_depth_within_bound(text)) return Json(Json::value_t::discarded);
  return Json::parse(text, nullptr, false);
}

// Throws JsonError for a parse failure: its text with at most kMaxQuotedJson characters of
// what the parser had read.
[[noreturn]] void throw_bounded_parse_error(const std::exception& error);

// parse_outside_json, throwing JsonError (with a bounded text) instead of giving the
// discarded value.
template <class Json>
Json parse_outside_json_or_throw(std::string_view text) {
  if (!json_depth_within_bound(text)) {
    throw JsonError("JSON nested deeper than " + std::to_string(kMaxJsonDepth) + " levels");
  }
  try {
    return Json::parse(text);
  } catch (const nlohmann::json::exception& error) {
    // A syntax error, or a number beyond the range of a double ("1e400").
    throw_bounded_parse_error(error);
  }
}

// `value` pretty-printed: two-space indent, ": " after keys, "[]" and "{}" for empty
// containers, members in their stored order, characters from U+007F up unescaped, control
// characters as short escapes or lower-case \u00xx, and no line end after the last
// bracket. Throws JsonError when a string in it is not valid UTF-8: the caller decides
// what such a string means.
std::string to_pretty_json(const nlohmann::ordered_json& value);

// Appends `text` as a JSON string in the escaping of to_pretty_json, for writers that
// stream a large document instead of building it. Throws JsonError when `text` is not
// valid UTF-8.
void append_json_string(std::string& out, std::string_view text);

// append_json_string for text already known to be valid UTF-8 (a piece of a text that was
// checked whole), without checking it again.
void append_valid_json_string(std::string& out, std::string_view text);

// The number of bytes append_valid_json_string adds for `text`, quotes included: for
// writers that reserve a large document's room before writing it.
std::size_t json_string_size(std::string_view text);

// Writes the first `size` bytes of `buffer` (valid UTF-8) in the escaping of
// append_valid_json_string, without the quotes, at `buffer + at`: the two ranges may
// overlap, so a text becomes its JSON form in its own buffer. The buffer must hold
// at + json_string_size(text) - 2 bytes.
void escape_json_backward(char* buffer, std::size_t size, std::size_t at);

// A JSON number as a 64-bit whole number, a fraction cut toward zero; nothing for any
// other kind of value and for a number outside that range (converting such a double
// would be undefined).
std::optional<std::int64_t> json_whole_number(const nlohmann::json& value);

}  // namespace zerv::platform
