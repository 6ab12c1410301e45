// chat_gateway: chat completions and the model list of an OpenAI-compatible service, with
// the results in fixed shapes.
//
//   auto gateway = chat_gateway::create_chat_gateway();   // key, URL, model from settings
//   auto result = gateway.chat_completion({{"user", "Hello"}}, std::nullopt, 0.3);
//   if (auto text = chat_gateway::first_choice_content(result)) use(*text);
//
// Errors are ordinary exceptions with localised texts: ValueError when no key or base URL
// is set, std::runtime_error ("API call failed: ...", "Failed to get model list: ...") when
// a request or its reply fails. Ctrl-C during a request throws Interrupted.
#pragma once

#include <chrono>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/ai_client.h"

namespace zerv::chat_gateway {

// One message sent: {"role": "system" | "user" | "assistant", "content": text}.
struct ChatMessage {
  std::string role;
  std::string content;
};

// The message of a reply's choice; `content` may be null in the reply.
struct ChoiceMessage {
  std::string role;
  std::optional<std::string> content;
};

struct ChatChoice {
  std::int64_t index = 0;
  ChoiceMessage message;
  std::optional<std::string> finish_reason;
};

struct TokenUsage {
  std::int64_t prompt_tokens = 0;
  std::int64_t completion_tokens = 0;
  std::int64_t total_tokens = 0;
};

// A reply converted whole. Fields missing from the reply (or null there) get "" or 0;
// `usage` missing or null gives three zeros.
struct ChatCompletionResult {
  std::string id;
  std::string object;
  std::int64_t created = 0;
  std::string model;  // the model that answered
  std::vector<ChatChoice> choices;
  TokenUsage usage;
};

struct ModelEntry {
  std::string id;
  std::string object;
  std::int64_t created = 0;
  std::string owned_by;
};

// JSON forms with the members in the order above.
void to_json(nlohmann::ordered_json& out, const ChatMessage& message);
void to_json(nlohmann::ordered_json& out, const ChatChoice& choice);
void to_json(nlohmann::ordered_json& out, const TokenUsage& usage);
void to_json(nlohmann::ordered_json& out, const ChatCompletionResult& result);
void to_json(nlohmann::ordered_json& out, const ModelEntry& entry);

// The content of the first choice's message, "" when that content is null; nothing when
// the result has no choices. Every caller needs exactly this check.
std::optional<std::string> first_choice_content(const ChatCompletionResult& result);

class ChatGateway {
 public:
  static constexpr std::chrono::milliseconds kChatTimeLimit = std::chrono::seconds(30);
  static constexpr std::chrono::milliseconds kModelsTimeLimit = std::chrono::seconds(30);

  // Each argument, when empty or absent, comes from the settings: the key from AI_API_KEY,
  // the base URL from AI_API_URL, the model from AI_MODEL, else Config::DEFAULT_MODEL().
  // Throws ValueError (api_key_not_set, then api_url_not_set) when key or URL is missing.
  explicit ChatGateway(std::optional<std::string> api_key = std::nullopt,
                       std::optional<std::string> base_url = std::nullopt,
                       std::optional<std::string> model = std::nullopt);

  // One chat-completions request: model (`model` when non-empty, else the gateway's),
  // messages, temperature, max_tokens (left out when absent) and stream false. The messages
  // are taken over (move large ones in) and released once the request body holds them.
  ChatCompletionResult chat_completion(std::vector<ChatMessage> messages,
                                       const std::optional<std::string>& model = std::nullopt,
                                       double temperature = 0.7,
                                       std::optional<int> max_tokens = std::nullopt);

  // The same request with stream true; the streamed body comes back raw, unconverted. No
  // caller in zerv streams; this exists for completeness of the interface.
  std::string chat_completion_stream(std::vector<ChatMessage> messages,
                                     const std::optional<std::string>& model = std::nullopt,
                                     double temperature = 0.7,
                                     std::optional<int> max_tokens = std::nullopt);

  std::vector<ModelEntry> get_models();

  std::string api_key;
  std::string base_url;
  std::string model;
  platform::AiClient client;
  // The chat request's time limit; tests shorten it.
  std::chrono::milliseconds chat_time_limit = kChatTimeLimit;

 private:
  struct Settings;
  static Settings _resolve_settings(std::optional<std::string> api_key,
                                    std::optional<std::string> base_url,
                                    std::optional<std::string> model);
  explicit ChatGateway(Settings settings);
  std::string _send_chat(std::vector<ChatMessage>& messages,
                         const std::optional<std::string>& model, double temperature,
                         std::optional<int> max_tokens, bool stream);
};

// A gateway built from the settings alone.
ChatGateway create_chat_gateway();

// The self-test of `zerv demo chat`: the language from ZERV_LANG, the first five models,
// one chat message and its answer; failures print one "Error: ..." line. False after a failure.
bool run_demo();

}  // namespace zerv::chat_gateway
