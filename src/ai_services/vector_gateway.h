// vector_gateway: embedding vectors from an OpenAI-compatible service, with usage counters
// and cost estimate, plus cosine similarity, a length check and text chunking that need no
// service.
//
//   vector_gateway::VectorGateway gateway;               // key, URL, model from Config
//   auto vectors = gateway.generate_embeddings_batch({"a", "b"});
//   double s = gateway.calculate_similarity(vectors[0], vectors[1]);
//
// Errors are ordinary exceptions with fixed Chinese texts: ValueError for a missing key and
// for vectors of different lengths, std::runtime_error ("生成向量嵌入失败: ...",
// "批量生成向量嵌入失败: ...") when a request or its reply fails. Ctrl-C during a request
// throws Interrupted. Lengths and positions count code points.
#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "platform/ai_client.h"

namespace zerv::vector_gateway {

using Embedding = std::vector<double>;

// A model's figures; an unknown model has neither dimensions nor input limit (shown as
// "unknown") and no price.
struct EmbeddingModelSpec {
  std::optional<std::int64_t> dimensions;
  std::optional<std::int64_t> max_input_tokens;
  std::optional<double> cost_per_1k_tokens;
};

struct UsageStats {
  std::int64_t total_requests = 0;
  std::int64_t total_tokens = 0;
  double estimated_cost = 0.0;
};

// {"dimensions": 1024 | "unknown", "max_input_tokens": ..., "cost_per_1k_tokens": ...};
// the price member is left out for an unknown model.
void to_json(nlohmann::ordered_json& out, const EmbeddingModelSpec& spec);
void to_json(nlohmann::ordered_json& out, const UsageStats& stats);

// The statistics as the self-test prints them:
// {'total_requests': 2, 'total_tokens': 30, 'estimated_cost': 6.000000000000001e-07}
std::string format_usage_stats(const UsageStats& stats);

class VectorGateway {
 public:
  // The time limit of each embeddings request.
  static constexpr std::chrono::milliseconds kRequestTimeLimit = std::chrono::seconds(60);

  // Key: the argument, else EMBEDDING_API_KEY, else AI_API_KEY; throws ValueError when
  // none of them is non-empty. Base URL: the argument, else EMBEDDING_API_URL, else
  // AI_API_URL, possibly absent (requests then fail). The model is EMBEDDING_MODEL.
  explicit VectorGateway(std::optional<std::string> api_key = std::nullopt,
                         std::optional<std::string> base_url = std::nullopt);

  // The vector of one text. Counts the reply's tokens and one request.
  Embedding generate_embedding(const std::string& text,
                               const std::optional<std::string>& model = std::nullopt);
  // One request for all texts (none for an empty list). Each returned vector belongs to the
  // text at the same position: the reply's items are placed by their index, and a reply
  // with another number of vectors than texts is an error.
  std::vector<Embedding> generate_embeddings_batch(
      const std::vector<std::string>& texts,
      const std::optional<std::string>& model = std::nullopt);

  // Cosine of the angle between the vectors, 0.0 when either is all zeros; ValueError
  // ("向量维度不匹配") when their lengths differ.
  double calculate_similarity(const Embedding& embedding1, const Embedding& embedding2) const;

  // The table row of the model (the gateway's when absent or empty).
  EmbeddingModelSpec get_embedding_info(
      const std::optional<std::string>& model = std::nullopt) const;
  UsageStats get_usage_stats() const;
  void reset_stats();

  // Whether the text fits the model's input limit, estimating four characters a token.
  bool validate_text_length(const std::string& text,
                            const std::optional<std::string>& model = std::nullopt) const;
  // Pieces of at most `chunk_size` characters, each repeating up to `overlap` characters of
  // the one before, cut after the last "。", else line feed, else space in the window.
  std::vector<std::string> chunk_text(const std::string& text, std::size_t chunk_size = 1000,
                                      std::size_t overlap = 100) const;

  // Releases the client's connection.
  void close();

  std::string api_key;
  std::optional<std::string> base_url;
  platform::AiClient client;
  std::string model;
  std::int64_t total_tokens = 0;
  std::int64_t total_requests = 0;
  std::chrono::milliseconds request_time_limit = kRequestTimeLimit;

 private:
  std::string _resolve_model(const std::optional<std::string>& model) const;
  nlohmann::json _request(const nlohmann::ordered_json& input, const std::string& model);
};

// The self-test of `zerv demo embeddings`: one vector, a batch of three, two similarities,
// the usage and a chunking, printed in eight lines; a failure prints "测试失败: ..." and
// gives false.
bool test_vector_gateway();

}  // namespace zerv::vector_gateway
