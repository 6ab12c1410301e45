// The text form in which setup_guide writes and tests a value taken from a JSON document.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

namespace zerv::setup_guide {

// A string as it is, null as the empty text, any other value in its compact JSON form
// ("5", "true", "[1,2]"), which never holds a line break.
inline std::string value_text(const nlohmann::ordered_json& value) {
  if (value.is_string()) return value.get<std::string>();
  if (value.is_null()) return {};
  return value.dump();
}

}  // namespace zerv::setup_guide
