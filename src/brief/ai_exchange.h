// What the assistant's three AI requests share: the two-message request and the cleaning
// of a reply that the AI may have wrapped in a fenced code block.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "ai_services/chat_gateway.h"

namespace zerv::brief_forge::detail {

// Sends a system message and a user message at `temperature`. Text that is not UTF-8
// (file names, mostly) loses its invalid bytes, since the request is JSON.
chat_gateway::ChatCompletionResult send_chat(chat_gateway::ChatGateway& gateway, std::string system,
                                             std::string user, double temperature);

// The content of the reply's first choice; nothing when the reply has no choice. Throws
// std::runtime_error when that content is null.
std::optional<std::string> first_reply_text(const chat_gateway::ChatCompletionResult& result);

// The reply trimmed, with an opening fence line (and its language tag) and a closing fence
// removed, then trimmed again.
std::string strip_code_fence(std::string_view reply);

// True when the interface language is exactly "zh".
bool chinese_interface();

}  // namespace zerv::brief_forge::detail
