#include "platform/json.h"

namespace zerv::platform {

std::string to_pretty_json(const nlohmann::ordered_json& value) {
  try {
    return value.dump(2, ' ', false);
  } catch (const nlohmann::json::type_error& error) {
    throw JsonError(error.what());
  }
}

}  // namespace zerv::platform
