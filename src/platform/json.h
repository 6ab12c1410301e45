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
