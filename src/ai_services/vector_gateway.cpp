/*
 * Turns texts into embedding vectors through platform::AiClient and keeps running token and
 * request counts on the gateway object. The constructor resolves the key and URL from the argument
 * or the settings through checked_setting before it builds the client. Both embedding calls go
 * through _request, which posts the body, requires usage.total_tokens and a data array, and
 * updates the counters; to_embedding and place_by_index then turn the reply's items into vectors.
 * A std::exception raised inside a call is rethrown as std::runtime_error with a prefix for that
 * call. Similarity, length estimate and chunking work on local data only, and get_usage_stats
 * prices the counted tokens from get_embedding_info.
 */
#include "ai_services/vector_gateway.h"

#include <fmt/format.h>

#include <cmath>
#include <exception>
#include <stdexcept>

#include "config/config.h"
#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/json.h"
#include "platform/text.h"
#include "platform/value_check.h"

namespace zerv::vector_gateway {
namespace {

using nlohmann::json;

constexpr const char* kDefaultModelName = "BAAI/bge-m3";
constexpr double kFallbackCostPer1k = 0.00002;
constexpr std::int64_t kFallbackInputLimit = 8191;

// An absent value and an empty string both count as unset, so an empty argument or setting falls
// through to the next source.
bool non_empty(const std::optional<std::string>& value) { return value && !value->empty(); }

// Each value is judged (platform::checked_setting) under the name of the setting it came
// from, an argument as the embeddings service's own setting.
std::string resolve_key(std::optional<std::string> argument) {
  if (non_empty(argument)) return platform::checked_setting("EMBEDDING_API_KEY", *argument);
  if (auto key = config::Config::EMBEDDING_API_KEY(); non_empty(key)) {
    return platform::checked_setting("EMBEDDING_API_KEY", *key);
  }
  if (auto key = config::Config::AI_API_KEY(); non_empty(key)) {
    return platform::checked_setting("AI_API_KEY", *key);
  }
  throw ValueError("未找到向量化API密钥，请设置 EMBEDDING_API_KEY 或 AI_API_KEY 环境变量");
}

// No URL at all is left to the requests, which then fail.
std::optional<std::string> resolve_url(std::optional<std::string> argument) {
  if (non_empty(argument)) return platform::checked_setting("EMBEDDING_API_URL", *argument);
  if (auto url = config::Config::EMBEDDING_API_URL(); non_empty(url)) {
    return platform::checked_setting("EMBEDDING_API_URL", *url);
  }
  auto url = config::Config::AI_API_URL();
  if (non_empty(url)) return platform::checked_setting("AI_API_URL", *url);
  // Here the result is either absent or the unchecked, empty AI_API_URL value; the constructor
  // passes value_or("") to the client either way.
  return url;
}

Embedding to_embedding(const json& item) {
  // An item that is not an object is treated like one without an embedding, so the same error is
  // raised for both.
  const auto it = item.is_object() ? item.find("embedding") : item.end();
  if (it == item.end() || !it->is_array()) throw std::runtime_error("回复中的条目没有向量");
  Embedding vector;
  vector.reserve(it->size());
  for (const json& value : *it) {
    if (!value.is_number()) throw std::runtime_error("向量中含有非数字的值");
    vector.push_back(value.get<double>());
  }
  return vector;
}

// The slot of each item: its `index` when every item has one, else its place in the reply.
std::vector<Embedding> place_by_index(const json& data, std::size_t text_count) {
  // The count check comes first, so every later path may assume exactly one item per text.
  if (data.size() != text_count) {
    throw std::runtime_error(
        fmt::format("服务返回了 {} 个向量，但请求了 {} 个文本", data.size(), text_count));
  }
  std::size_t indexed = 0;
  for (const json& item : data) indexed += item.is_object() && item.contains("index") ? 1 : 0;
  // When no item carries an index, the reply order is taken as the text order.
  if (indexed == 0) {
    std::vector<Embedding> vectors;
    for (const json& item : data) vectors.push_back(to_embedding(item));
    return vectors;
  }
  // Once any item has an index, every item must have one. For three texts, indices 2, 0, 1 fill
  // all slots, while 0, 0, 1 fails on the repeated 0.
  std::vector<std::optional<Embedding>> slots(text_count);
  for (const json& item : data) {
    const json* index = item.is_object() && item.contains("index") ? &item["index"] : nullptr;
    if (!index || !index->is_number_unsigned() || index->get<std::size_t>() >= text_count ||
        slots[index->get<std::size_t>()]) {
      throw std::runtime_error("回复中的向量序号缺失、越界或重复");
    }
    slots[index->get<std::size_t>()] = to_embedding(item);
  }
  std::vector<Embedding> vectors;
  // Each slot is filled here: there are text_count items, each is placed in range, and repeats are
  // rejected, so no slot stays empty.
  for (auto& slot : slots) vectors.push_back(std::move(*slot));
  return vectors;
}

}  // namespace

void to_json(nlohmann::ordered_json& out, const EmbeddingModelSpec& spec) {
  const auto figure = [](const std::optional<std::int64_t>& value) {
    return value ? nlohmann::ordered_json(*value) : nlohmann::ordered_json("unknown");
  };
  // An absent figure is written as the string "unknown" instead of being left out, but an absent
  // price is omitted at the next step.
  out = {{"dimensions", figure(spec.dimensions)},
         {"max_input_tokens", figure(spec.max_input_tokens)}};
  if (spec.cost_per_1k_tokens) out["cost_per_1k_tokens"] = *spec.cost_per_1k_tokens;
}

void to_json(nlohmann::ordered_json& out, const UsageStats& stats) {
  out = {{"total_requests", stats.total_requests},
         {"total_tokens", stats.total_tokens},
         {"estimated_cost", stats.estimated_cost}};
}

std::string format_usage_stats(const UsageStats& stats) {
  // The doubled braces print literal braces, and float_repr writes the cost in the form shown in
  // the header's example.
  return fmt::format("{{'total_requests': {}, 'total_tokens': {}, 'estimated_cost': {}}}",
                     stats.total_requests, stats.total_tokens,
                     platform::float_repr(stats.estimated_cost));
}

// The client is built from api_key and base_url, which works only because those fields are
// declared before client in the header; reordering the fields would hand it uninitialised strings.
VectorGateway::VectorGateway(std::optional<std::string> api_key_argument,
                             std::optional<std::string> base_url_argument)
    : api_key(resolve_key(std::move(api_key_argument))),
      base_url(resolve_url(std::move(base_url_argument))),
      client(api_key, base_url.value_or("")),
      model(platform::checked_setting("EMBEDDING_MODEL", config::Config::EMBEDDING_MODEL())) {}

std::string VectorGateway::_resolve_model(const std::optional<std::string>& requested) const {
  return non_empty(requested) ? *requested : model;
}

json VectorGateway::_request(const nlohmann::ordered_json& input, const std::string& use_model) {
  const nlohmann::ordered_json body{{"input", input}, {"model", use_model}};
  const json reply =
      platform::parse_outside_json<json>(client.embeddings(body, request_time_limit));
  // Anything but a JSON object is rejected before its members are read.
  if (reply.is_discarded() || !reply.is_object()) {
    throw std::runtime_error("回复不是有效的 JSON 对象");
  }
  const auto usage = reply.find("usage");
  if (usage == reply.end() || !usage->is_object() || !usage->contains("total_tokens") ||
      !(*usage)["total_tokens"].is_number()) {
    throw std::runtime_error("回复中没有用量数据 (usage.total_tokens)");
  }
  const auto tokens = platform::json_whole_number((*usage)["total_tokens"]);
  std::int64_t sum = 0;
  // The counters change only when the reply's token count is a whole number and adding it cannot
  // overflow. They are updated before data is checked, so a reply with usage but no data array
  // still counts.
  if (!tokens || __builtin_add_overflow(total_tokens, *tokens, &sum)) {
    throw std::runtime_error("回复中的用量数据超出范围 (usage.total_tokens)");
  }
  total_tokens = sum;
  total_requests += 1;
  const auto data = reply.find("data");
  if (data == reply.end() || !data->is_array()) {
    throw std::runtime_error("回复中没有向量数据 (data)");
  }
  return *data;
}

Embedding VectorGateway::generate_embedding(const std::string& text,
                                            const std::optional<std::string>& requested_model) {
  const std::string use_model = _resolve_model(requested_model);
  try {
    const json data = _request(text, use_model);
    // An empty data array would leave front() with nothing to read, so it is turned into an error
    // here.
    if (data.empty()) throw std::runtime_error("回复中没有向量数据 (data)");
    return to_embedding(data.front());
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string("生成向量嵌入失败: ") + error.what());
  }
}

std::vector<Embedding> VectorGateway::generate_embeddings_batch(
    const std::vector<std::string>& texts, const std::optional<std::string>& requested_model) {
  const std::string use_model = _resolve_model(requested_model);
  // An empty list sends no request and leaves the counters unchanged.
  if (texts.empty()) return {};
  try {
    return place_by_index(_request(texts, use_model), texts.size());
  } catch (const std::exception& error) {
    throw std::runtime_error(std::string("批量生成向量嵌入失败: ") + error.what());
  }
}

double VectorGateway::calculate_similarity(const Embedding& embedding1,
                                           const Embedding& embedding2) const {
  if (embedding1.size() != embedding2.size()) throw ValueError("向量维度不匹配");
  double dot_product = 0.0, squares1 = 0.0, squares2 = 0.0;
  for (std::size_t i = 0; i < embedding1.size(); ++i) {
    dot_product += embedding1[i] * embedding2[i];
    squares1 += embedding1[i] * embedding1[i];
    squares2 += embedding2[i] * embedding2[i];
  }
  const double norm1 = std::sqrt(squares1);
  const double norm2 = std::sqrt(squares2);
  // Two empty vectors pass the length check and end here with 0.0. For {3,4} and {4,3}: dot 24,
  // norms 5 and 5, result 0.96.
  if (norm1 == 0.0 || norm2 == 0.0) return 0.0;
  return dot_product / (norm1 * norm2);
}

EmbeddingModelSpec VectorGateway::get_embedding_info(
    const std::optional<std::string>& requested_model) const {
  // Only the exact default model name has figures; any other name gets an empty spec.
  if (_resolve_model(requested_model) == kDefaultModelName) return {1024, 8191, 0.00002};
  return {};
}

UsageStats VectorGateway::get_usage_stats() const {
  // The price is that of the gateway's own model, or the fallback price for an unknown one. For 30
  // tokens: 30 / 1000 * 0.00002 gives about 6e-07.
  const double cost = get_embedding_info().cost_per_1k_tokens.value_or(kFallbackCostPer1k);
  return {total_requests, total_tokens, static_cast<double>(total_tokens) / 1000.0 * cost};
}

void VectorGateway::reset_stats() {
  total_tokens = 0;
  total_requests = 0;
}

bool VectorGateway::validate_text_length(const std::string& text,
                                         const std::optional<std::string>& requested_model) const {
  const std::int64_t max_tokens =
      get_embedding_info(requested_model).max_input_tokens.value_or(kFallbackInputLimit);
  // Integer division rounds down. Under a limit of 8191, a text of 32767 code points passes
  // (estimate 8191), while one of 32768 fails.
  const auto estimated_tokens = static_cast<std::int64_t>(platform::cp_length(text) / 4);
  return estimated_tokens <= max_tokens;
}

std::vector<std::string> VectorGateway::chunk_text(const std::string& text, std::size_t chunk_size,
                                                   std::size_t overlap) const {
  // Byte offset of every code point, and one past the end.
  std::vector<std::size_t> offsets;
  std::vector<char32_t> points;
  for (std::size_t pos = 0; pos < text.size();) {
    offsets.push_back(pos);
    points.push_back(platform::next_code_point(text, pos));
  }
  const std::size_t length = points.size();
  // The end sentinel lets offsets[stop] work when stop equals length.
  offsets.push_back(text.size());
  // An empty text also returns here, as a single empty chunk.
  if (length <= chunk_size) return {text};

  // The last position after `start` and before `end` that holds `separator`.
  const auto last_break = [&](std::size_t start, std::size_t end,
                              char32_t separator) -> std::optional<std::size_t> {
    // Positions are searched from end-1 down to start+1, so a break never falls at start and every
    // cut chunk holds at least two code points.
    for (std::size_t pos = end; pos-- > start + 1;) {
      if (points[pos] == separator) return pos;
    }
    return std::nullopt;
  };

  std::vector<std::string> chunks;
  std::size_t start = 0;
  while (start < length) {
    std::size_t end = start + chunk_size;
    if (end < length) {
      // A full stop anywhere in the window wins over a nearer line feed or space. With none of the
      // three present, the cut falls exactly at chunk_size.
      for (char32_t separator : {U'。', U'\n', U' '}) {
        if (const auto pos = last_break(start, end, separator)) {
          end = *pos + 1;
          break;
        }
      }
    }
    const std::size_t stop = std::min(end, length);
    chunks.push_back(text.substr(offsets[start], offsets[stop] - offsets[start]));
    if (end >= length) break;
    // The next start backs up by overlap but always moves at least one code point forward. For
    // 2000 code points in units of ten ending in "。", with size 500 and overlap 100, chunks start
    // at 0, 400, 800, 1200 and 1600.
    start = end > start + overlap ? std::max(end - overlap, start + 1) : start + 1;
  }
  return chunks;
}

void VectorGateway::close() { client.close(); }

bool test_vector_gateway() {
  using platform::print;
  print("测试 OpenAI 向量化客户端...");
  try {
    VectorGateway gateway;
    const Embedding embedding =
        gateway.generate_embedding("这是一个测试文本，用于验证向量化功能。");
    print(fmt::format("向量维度: {}", embedding.size()));
    std::vector<std::string> first_values;
    for (std::size_t i = 0; i < embedding.size() && i < 5; ++i) {
      first_values.push_back(platform::float_repr(embedding[i]));
    }
    print(fmt::format("向量前5个值: [{}]", fmt::join(first_values, ", ")));

    const std::vector<std::string> texts{"苹果是一种水果", "香蕉也是水果", "汽车是一种交通工具"};
    const auto embeddings = gateway.generate_embeddings_batch(texts);
    print(fmt::format("生成了 {} 个向量", embeddings.size()));
    print(fmt::format("苹果和香蕉描述的相似度: {:.4f}",
                      gateway.calculate_similarity(embeddings.at(0), embeddings.at(1))));
    print(fmt::format("苹果和汽车描述的相似度: {:.4f}",
                      gateway.calculate_similarity(embeddings.at(0), embeddings.at(2))));
    print("使用统计: " + format_usage_stats(gateway.get_usage_stats()));

    std::string long_text;
    for (int i = 0; i < 200; ++i) long_text += "这是一个很长的文本。";
    // By the trace of chunk_text, this prints 5 for the 2000-code-point text.
    print(fmt::format("长文本被分成 {} 块", gateway.chunk_text(long_text, 500).size()));
    return true;
  } catch (const std::exception& error) {
    print(std::string("测试失败: ") + lingua::shown(error.what()));
    return false;
  }
}

}  // namespace zerv::vector_gateway
