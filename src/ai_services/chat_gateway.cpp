/*
 * Turns chat requests into JSON bodies, sends them through `client` and turns the service's JSON
 * replies back into `ChatCompletionResult` and `ModelEntry` values. `_resolve_settings` picks the
 * key, URL and model from the arguments or the configuration and checks them before the
 * constructor builds the client. `chat_completion` builds the body, sends it, converts the reply
 * and checks the time spent; `get_models` does the same for the model list. Every public call
 * rethrows any failure as a `std::runtime_error` with a localised message, and any quote of the
 * service's reply in it is redacted, made printable and cut short. The `to_json` overloads write
 * the same structures back out with their keys in a fixed order.
 */
#include "ai_services/chat_gateway.h"

#include <fmt/format.h>

#include <exception>
#include <stdexcept>

#include "config/config.h"
#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/json.h"
#include "platform/outside_text.h"
#include "platform/text.h"
#include "platform/value_check.h"

namespace zerv::chat_gateway {
namespace {

using lingua::t;
using nlohmann::json;

// The service's reply text shown in a conversion error is cut to this many characters.
constexpr std::size_t kReplyCut = 200;

// Built once on first use and returned by reference; the constructor passes it to `client` along
// with the key and URL.
const platform::HttpHeaders& fixed_headers() {
  static const platform::HttpHeaders headers{
      {"User-Agent", "chat-gateway/1.0.0"},
      {"Accept", "application/json"},
      {"Content-Type", "application/json"},
  };
  return headers;
}

// What a reply stopped for its size is called in the interface language.
std::string too_large_text(const platform::ReplyTooLarge& error) {
  // The limit is in bytes and the message in whole MiB, rounded down: a limit of 16,777,216 shows
  // as 16.
  return t("ai_reply_too_large", error.limit() >> 20);
}

// An empty string counts as unset, so an empty argument falls back to the configuration just as an
// absent one does.
bool non_empty(const std::optional<std::string>& value) { return value && !value->empty(); }

class ConversionError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A JSON null counts as absent, so `"id": null` reads like no `id` at all. The pointer is into
// `object` and is valid only while `object` lives.
const json* member(const json& object, const char* key) {
  const auto it = object.find(key);
  return it == object.end() || it->is_null() ? nullptr : &*it;
}

// Absent or null gives "", a string gives its text, and any other type throws.
std::string text_member(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value) return "";
  if (!value->is_string()) throw ConversionError(fmt::format("'{}' is not a text", key));
  return value->get<std::string>();
}

// Like `text_member`, but absent or null gives nullopt, which callers keep apart from an empty
// text.
std::optional<std::string> optional_text_member(const json& object, const char* key) {
  const json* value = member(object, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) throw ConversionError(fmt::format("'{}' is not a text", key));
  return value->get<std::string>();
}

// Throws "not a number" for a non-number, and "out of range" when `platform::json_whole_number`
// gives no value for it.
std::int64_t whole_number(const json& value, const char* key) {
  if (!value.is_number()) throw ConversionError(fmt::format("'{}' is not a number", key));
  const auto number = platform::json_whole_number(value);
  if (!number) throw ConversionError(fmt::format("'{}' is out of range", key));
  return *number;
}

// Absent or null gives 0.
std::int64_t number_member(const json& object, const char* key) {
  const json* value = member(object, key);
  return value ? whole_number(*value, key) : 0;
}

// `index` must be present and a whole number, and `message` must be an object holding a `role`
// key. A message with no `content` key gets "", while `"content": null` gets nullopt, since
// `member` treats null as absent.
ChatChoice convert_choice(const json& item) {
  if (!item.is_object()) throw ConversionError("a choice is not an object");
  ChatChoice choice;
  if (!item.contains("index")) throw ConversionError("a choice has no 'index'");
  choice.index = whole_number(item["index"], "index");
  const json* message = member(item, "message");
  if (!message || !message->is_object() || !message->contains("role")) {
    throw ConversionError("a choice's message has no 'role'");
  }
  choice.message.role = text_member(*message, "role");
  const auto content = message->find("content");
  if (content == message->end()) {
    choice.message.content = "";
  } else {
    choice.message.content = optional_text_member(*message, "content");
  }
  choice.finish_reason = optional_text_member(item, "finish_reason");
  return choice;
}

// The reply parsed; what is wrong with it otherwise (a syntax error, nesting past the bound,
// a number out of range, a lone surrogate), in the parser's words.
json parsed_reply(std::string_view body) {
  // Only `JsonError` is caught here; any other exception passes through unchanged.
  try {
    return platform::parse_outside_json_or_throw<json>(body);
  } catch (const platform::JsonError& error) {
    std::string_view reason = error.what();
    // The parser's own tag ("[json.exception.parse_error.101] ") tells the user nothing.
    if (const std::size_t tag_end = reason.find("] ");
        reason.starts_with("[json.exception.") && tag_end != std::string_view::npos) {
      reason.remove_prefix(tag_end + 2);
    }
    throw ConversionError("the reply is not valid JSON (" + std::string(reason) + ")");
  }
}

// `choices` must be an array, and its items are converted in order, so the first bad one throws
// for the whole reply. A missing `id`, `object` or `model` gives "", and a missing `created` gives
// 0.
ChatCompletionResult convert_reply(const std::string& body) {
  const json reply = parsed_reply(body);
  if (!reply.is_object()) throw ConversionError("the reply is not a JSON object");
  const json* choices = member(reply, "choices");
  if (!choices || !choices->is_array()) throw ConversionError("the reply has no 'choices' list");
  ChatCompletionResult result;
  for (const json& item : *choices) result.choices.push_back(convert_choice(item));
  result.id = text_member(reply, "id");
  result.object = text_member(reply, "object");
  result.created = number_member(reply, "created");
  result.model = text_member(reply, "model");
  // With no `usage`, or `"usage": null`, the result keeps its default usage; a present `usage`
  // with no counts gives zeros.
  if (const json* usage = member(reply, "usage")) {
    if (!usage->is_object()) throw ConversionError("'usage' is not an object");
    result.usage = {number_member(*usage, "prompt_tokens"),
                    number_member(*usage, "completion_tokens"),
                    number_member(*usage, "total_tokens")};
  }
  return result;
}

// All four keys must be present, though any of them may be null and then reads as "" or 0. A
// numeric id is dumped, so 42 becomes "42".
ModelEntry convert_model(const json& item) {
  if (!item.is_object()) throw ConversionError("a model entry is not an object");
  for (const char* key : {"id", "object", "created", "owned_by"}) {
    if (!item.contains(key)) throw ConversionError(fmt::format("a model entry has no '{}'", key));
  }
  // An id that is a number is shown as the number's text.
  const json* id = member(item, "id");
  return {id && id->is_number() ? id->dump() : text_member(item, "id"), text_member(item, "object"),
          number_member(item, "created"), text_member(item, "owned_by")};
}

// The text of an error raised below the gateway, for the gateway's own message around it:
// made safe whole, since any quote of the reply in it was cut already.
lingua::Raw own_message(const std::exception& error) {
  return lingua::raw(lingua::shown(error.what()));
}

// The text the JSON library checks and rejects (with its own error) when it is not UTF-8.
const std::string& checked_text(const std::string& text) {
  // Valid text skips the dump. Invalid text makes the library throw its own error here, before any
  // part of the body is written. The same reference is returned so that the call can sit inside
  // the size sums.
  if (!platform::is_valid_utf8(text)) (void)json(text).dump();
  return text;
}

// The chat request as the JSON library's compact form of {"model", "messages",
// "temperature", "max_tokens" (when set), "stream"}, written straight into one buffer of
// its final size: the messages may be large (a whole project's file list), and building a
// JSON value of them first would copy them twice more. When the largest content's own
// buffer has room for the whole body, the body is written in it, around that content
// turned into its JSON form in place, so that the large text is held once.
std::string chat_request_body(std::vector<ChatMessage>& messages, const std::string& model,
                              double temperature, std::optional<int> max_tokens, bool stream) {
  constexpr std::string_view kRole = "{\"role\":";
  constexpr std::string_view kContent = ",\"content\":";
  const std::string head = "{\"model\":" + json(model).dump() + ",\"messages\":[";
  std::string tail = "],\"temperature\":" + json(temperature).dump();
  if (max_tokens) tail += ",\"max_tokens\":" + json(*max_tokens).dump();
  tail += stream ? ",\"stream\":true}" : ",\"stream\":false}";
  // Per message: a comma when it is not the first, the role key, the role's JSON string, the
  // content key, the content's JSON string, then `}` (the trailing 1).
  std::size_t size = head.size() + tail.size();
  std::size_t largest = 0;
  std::size_t largest_size = 0;  // its content's JSON form
  for (std::size_t i = 0; i < messages.size(); ++i) {
    const std::size_t content_size = platform::json_string_size(checked_text(messages[i].content));
    size += (i > 0 ? 1 : 0) + kRole.size() +
            platform::json_string_size(checked_text(messages[i].role)) + kContent.size() +
            content_size + 1;
    // Strict `>` keeps the first of several equally large contents.
    if (content_size > largest_size) {
      largest = i;
      largest_size = content_size;
    }
  }
  // Everything before the largest content's JSON string, and everything after it.
  std::string before = head;
  std::string after;
  for (std::size_t i = 0; i < messages.size(); ++i) {
    std::string& out = i <= largest ? before : after;
    if (i > 0) out += ',';
    out += kRole;
    platform::append_valid_json_string(out, messages[i].role);
    out += kContent;
    if (i != largest) {
      platform::append_valid_json_string(out, messages[i].content);
      out += '}';
    }
  }
  if (!messages.empty()) after.insert(0, 1, '}');
  after += tail;
  std::string body;
  // Example for a single message {"user", "hi"}: before is head + `{"role":"user","content":`,
  // after is `}` + tail, and the body is before + `"hi"` + after.
  if (!messages.empty() && messages[largest].content.capacity() >= size) {
    body = std::move(messages[largest].content);
    const std::size_t text_size = body.size();
    // Capacity is at least `size`, so the resize keeps the same buffer; the raw text still fills
    // its first `text_size` bytes.
    body.resize(size);
    // This runs before `before` is copied over the front, because that copy would overwrite the
    // raw text it reads. The escaped text lands between the two quotes placed next.
    platform::escape_json_backward(body.data(), text_size, before.size() + 1);
    body.replace(0, before.size(), before);
    body[before.size()] = '"';
    body[before.size() + largest_size - 1] = '"';
    body.replace(size - after.size(), after.size(), after);
  } else {
    // One allocation of the exact final size.
    body.reserve(size);
    body += before;
    if (!messages.empty()) platform::append_valid_json_string(body, messages[largest].content);
    body += after;
  }
  return body;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const ChatMessage& message) {
  out = {{"role", message.role}, {"content", message.content}};
}

void to_json(nlohmann::ordered_json& out, const ChatChoice& choice) {
  // A missing content is written as null, not omitted, and the same holds for `finish_reason`.
  nlohmann::ordered_json message{{"role", choice.message.role}, {"content", nullptr}};
  if (choice.message.content) message["content"] = *choice.message.content;
  out = {{"index", choice.index}, {"message", message}, {"finish_reason", nullptr}};
  if (choice.finish_reason) out["finish_reason"] = *choice.finish_reason;
}

void to_json(nlohmann::ordered_json& out, const TokenUsage& usage) {
  out = {{"prompt_tokens", usage.prompt_tokens},
         {"completion_tokens", usage.completion_tokens},
         {"total_tokens", usage.total_tokens}};
}

void to_json(nlohmann::ordered_json& out, const ChatCompletionResult& result) {
  out = {{"id", result.id},       {"object", result.object},   {"created", result.created},
         {"model", result.model}, {"choices", result.choices}, {"usage", result.usage}};
}

void to_json(nlohmann::ordered_json& out, const ModelEntry& entry) {
  out = {{"id", entry.id},
         {"object", entry.object},
         {"created", entry.created},
         {"owned_by", entry.owned_by}};
}

// nullopt only when there are no choices; a first choice with null content gives "".
std::optional<std::string> first_choice_content(const ChatCompletionResult& result) {
  if (result.choices.empty()) return std::nullopt;
  return result.choices.front().message.content.value_or("");
}

struct ChatGateway::Settings {
  std::string api_key;
  std::string base_url;
  std::string model;
};

// Each value comes from its argument when that is non-empty, otherwise from the configuration. The
// model falls back to the `AI_MODEL` setting, then to `DEFAULT_MODEL`. `model_setting` names the
// source in use so that a check failure names the right setting.
ChatGateway::Settings ChatGateway::_resolve_settings(std::optional<std::string> api_key,
                                                     std::optional<std::string> base_url,
                                                     std::optional<std::string> model) {
  ChatGateway::Settings settings;
  const auto key = non_empty(api_key) ? api_key : config::Config::AI_API_KEY();
  const auto url = non_empty(base_url) ? base_url : config::Config::AI_API_URL();
  std::string_view model_setting = "AI_MODEL";
  if (non_empty(model)) {
    settings.model = *model;
  } else if (auto env_model = config::setting("AI_MODEL"); non_empty(env_model)) {
    settings.model = *env_model;
  } else {
    settings.model = config::Config::DEFAULT_MODEL();
    model_setting = "DEFAULT_MODEL";
  }
  // These checks run after the model is chosen, so a missing key is reported before a missing URL.
  if (!non_empty(key)) throw ValueError(t("api_key_not_set"));
  if (!non_empty(url)) throw ValueError(t("api_url_not_set"));
  // Whatever their source, values that could never make a proper request end here, before
  // anything connects.
  settings.api_key = platform::checked_setting("AI_API_KEY", *key);
  settings.base_url = platform::checked_setting("AI_API_URL", *url);
  settings.model = platform::checked_setting(model_setting, std::move(settings.model));
  return settings;
}

// The delegating form resolves and checks everything before any member or the client is built.
ChatGateway::ChatGateway(std::optional<std::string> api_key, std::optional<std::string> base_url,
                         std::optional<std::string> model)
    : ChatGateway(_resolve_settings(std::move(api_key), std::move(base_url), std::move(model))) {}

ChatGateway::ChatGateway(Settings settings)
    : api_key(std::move(settings.api_key)),
      base_url(std::move(settings.base_url)),
      model(std::move(settings.model)),
      client(api_key, base_url, fixed_headers()) {}

// An empty override uses the gateway's own model. `chat_request_body` may move the largest content
// out of `messages`, so the vector is not used afterwards.
std::string ChatGateway::_send_chat(std::vector<ChatMessage>& messages,
                                    const std::optional<std::string>& model_override,
                                    double temperature, std::optional<int> max_tokens,
                                    bool stream) {
  std::string body =
      chat_request_body(messages, non_empty(model_override) ? *model_override : model, temperature,
                        max_tokens, stream);
  // The body holds the messages now: they are not kept while the request is on its way.
  std::vector<ChatMessage>().swap(messages);
  return client.chat_completions_text(std::move(body), chat_time_limit);
}

// `messages` is taken by value, so the caller's vector is never emptied or moved from.
ChatCompletionResult ChatGateway::chat_completion(std::vector<ChatMessage> messages,
                                                  const std::optional<std::string>& model,
                                                  double temperature,
                                                  std::optional<int> max_tokens) {
  try {
    const auto started = std::chrono::steady_clock::now();
    const std::string reply = _send_chat(messages, model, temperature, max_tokens, false);
    ChatCompletionResult result;
    try {
      result = convert_reply(reply);
    } catch (const std::exception& error) {
      throw std::runtime_error(t("parse_api_response_failed", error.what(),
                                 platform::cp_cut(platform::shown_safely(client.redact(
                                                      platform::decode_utf8_lossy(reply))),
                                                  kReplyCut)));
    }
    // The time limit is the whole exchange's, reading the reply included.
    if (std::chrono::steady_clock::now() - started > chat_time_limit) {
      throw platform::AiServiceError(platform::timed_out_message(chat_time_limit));
    }
    return result;
  } catch (const platform::ReplyTooLarge& error) {
    throw std::runtime_error(t("api_call_failed", too_large_text(error)));
  } catch (const std::exception& error) {
    throw std::runtime_error(t("api_call_failed", own_message(error)));
  }
}

// Returns the reply text as received: nothing is parsed and the elapsed time is not checked.
std::string ChatGateway::chat_completion_stream(std::vector<ChatMessage> messages,
                                                const std::optional<std::string>& model,
                                                double temperature, std::optional<int> max_tokens) {
  try {
    return _send_chat(messages, model, temperature, max_tokens, true);
  } catch (const platform::ReplyTooLarge& error) {
    throw std::runtime_error(t("api_call_failed", too_large_text(error)));
  } catch (const std::exception& error) {
    throw std::runtime_error(t("api_call_failed", own_message(error)));
  }
}

// `data` must be an array, and any bad entry fails the whole list. Errors are wrapped the same way
// as in `chat_completion`, under "get_models_failed".
std::vector<ModelEntry> ChatGateway::get_models() {
  try {
    const json reply = parsed_reply(client.list_models(kModelsTimeLimit));
    if (!reply.is_object()) throw ConversionError("the reply is not a JSON object");
    const json* data = member(reply, "data");
    if (!data || !data->is_array()) throw ConversionError("the reply has no 'data' list");
    std::vector<ModelEntry> models;
    for (const json& item : *data) models.push_back(convert_model(item));
    return models;
  } catch (const platform::ReplyTooLarge& error) {
    throw std::runtime_error(t("get_models_failed", too_large_text(error)));
  } catch (const std::exception& error) {
    throw std::runtime_error(t("get_models_failed", own_message(error)));
  }
}

// With no arguments, every setting comes from the configuration.
ChatGateway create_chat_gateway() { return ChatGateway(); }

// Prints at most the first five model ids, then the answer to one greeting. On any
// `std::exception` it prints the error and returns false.
bool run_demo() {
  lingua::set_language(lingua::Lingua().language());
  try {
    ChatGateway gateway = create_chat_gateway();
    platform::print(t("available_models"));
    const auto models = gateway.get_models();
    // Model names and the answer are the service's text: shown with their escapes visible.
    for (std::size_t i = 0; i < models.size() && i < 5; ++i) {
      platform::print("- " + lingua::shown(models[i].id));
    }
    const auto result = gateway.chat_completion({{"user", t("hello_introduce")}});
    const auto content = first_choice_content(result);
    if (!content) throw std::runtime_error("the service returned no choices");
    platform::print(t("api_response_colon", lingua::raw(lingua::shown(*content))));
    return true;
  } catch (const std::exception& error) {
    platform::print(t("error_colon", error.what()));
    return false;
  }
}

}  // namespace zerv::chat_gateway
