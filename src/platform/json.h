// JSON text in the form the program's files use.
#pragma once

#include <nlohmann/json.hpp>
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

}  // namespace zerv::platform
