// The configuration module: the AI service settings as the gateways and the git actions
// read them.
//
// Every value is looked up at the moment it is read, never cached, so a setting changed
// while the program runs reaches the next reader. All lookups go through setting(): today
// it reads the process environment. The per-user settings file is meant to reach the
// program through this same function (loaded once at start-up into the lookup, with the
// environment's own values taking precedence), so that readers such as the chat gateway,
// which also reads AI_API_KEY, AI_API_URL and AI_MODEL by name, never need to change.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zerv::config {

// The value of the setting `name`, or nothing when it is not set. An empty value is
// returned as it is (callers decide what empty means); nothing is trimmed.
std::optional<std::string> setting(std::string_view name);

// The service defaults. Used like class-level constants, without an instance.
struct Config {
  // DEFAULT_MODEL when set and non-empty, otherwise "gpt-3.5-turbo".
  static std::string DEFAULT_MODEL();
  // The chat service's key and base URL: AI_API_KEY and AI_API_URL, or nothing.
  static std::optional<std::string> AI_API_KEY();
  static std::optional<std::string> AI_API_URL();
  // The embeddings service's own key and base URL, or nothing.
  static std::optional<std::string> EMBEDDING_API_KEY();
  static std::optional<std::string> EMBEDDING_API_URL();
  // EMBEDDING_MODEL when set and non-empty, otherwise "BAAI/bge-m3".
  static std::string EMBEDDING_MODEL();

  // True when the chat service's key and base URL are both set and non-empty (blanks
  // count as a value), the rule by which a chat gateway can be built. Prints nothing.
  static bool validate_ai_config();
};

}  // namespace zerv::config
