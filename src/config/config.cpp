#include "config/config.h"

#include <cstdlib>

namespace zerv::config {
namespace {

std::string setting_or(std::string_view name, std::string fallback) {
  auto value = setting(name);
  return value && !value->empty() ? std::move(*value) : std::move(fallback);
}

bool present(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

std::optional<std::string> setting(std::string_view name) {
  const char* value = std::getenv(std::string(name).c_str());
  if (value == nullptr) return std::nullopt;
  return std::string(value);
}

std::string Config::DEFAULT_MODEL() { return setting_or("DEFAULT_MODEL", "gpt-3.5-turbo"); }
std::optional<std::string> Config::AI_API_KEY() { return setting("AI_API_KEY"); }
std::optional<std::string> Config::AI_API_URL() { return setting("AI_API_URL"); }
std::optional<std::string> Config::EMBEDDING_API_KEY() { return setting("EMBEDDING_API_KEY"); }
std::optional<std::string> Config::EMBEDDING_API_URL() { return setting("EMBEDDING_API_URL"); }
std::string Config::EMBEDDING_MODEL() { return setting_or("EMBEDDING_MODEL", "BAAI/bge-m3"); }

bool Config::validate_ai_config() { return present(AI_API_KEY()) && present(AI_API_URL()); }

}  // namespace zerv::config
