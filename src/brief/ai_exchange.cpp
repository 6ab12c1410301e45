/*
 * Implements the shared request and reply helpers of the brief assistant. send_chat sends exactly
 * two messages, system then user, each forced to valid UTF-8 first. A reply then passes through
 * first_reply_text for its first choice and through strip_code_fence to lose any fences.
 */
#include "brief/ai_exchange.h"

#include "localisation/lingua.h"
#include "platform/text.h"

namespace zerv::brief_forge::detail {
namespace {

constexpr std::string_view kFence = "```";

std::string valid_text(std::string text) {
  // Valid text is moved through untouched; only invalid text pays for the lossy decoding.
  return platform::is_valid_utf8(text) ? std::move(text) : platform::decode_utf8_lossy(text);
}

}  // namespace

chat_gateway::ChatCompletionResult send_chat(chat_gateway::ChatGateway& gateway, std::string system,
                                             std::string user, double temperature) {
  // Moved all the way into the request body: the user message may be a whole project's
  // file list.
  std::vector<chat_gateway::ChatMessage> messages;
  // Two slots are reserved, so neither push_back reallocates and moves the possibly large user
  // text again.
  messages.reserve(2);
  messages.push_back({"system", valid_text(std::move(system))});
  messages.push_back({"user", valid_text(std::move(user))});
  return gateway.chat_completion(std::move(messages), std::nullopt, temperature);
}

std::optional<std::string> first_reply_text(const chat_gateway::ChatCompletionResult& result) {
  if (result.choices.empty()) return std::nullopt;
  const std::optional<std::string>& content = result.choices.front().message.content;
  // A null content throws, while a reply with no choice returns nothing, so callers can tell the
  // two apart.
  if (!content) throw std::runtime_error("the reply's message content is null, not text");
  return *content;
}

std::string strip_code_fence(std::string_view reply) {
  std::string_view text = platform::strip_view(reply);
  if (text.starts_with(kFence)) {
    const std::size_t first_newline = text.find('\n');
    // Drops the opening fence together with its language tag: "```json\n[1]\n```" becomes
    // "[1]\n```".
    if (first_newline != std::string_view::npos) text.remove_prefix(first_newline + 1);
  }
  // Because the text ends with the fence, rfind finds that closing fence, and everything before it
  // is kept for the final trim.
  if (text.ends_with(kFence)) text = text.substr(0, text.rfind(kFence));
  return platform::strip(text);
}

bool chinese_interface() { return lingua::get_language() == "zh"; }

}  // namespace zerv::brief_forge::detail
