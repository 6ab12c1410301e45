/*
 * Tests VectorGateway from settings to output. First, how the key, URL and model are resolved from
 * constructor arguments and the environment, and which values are refused. Then embedding requests
 * against FakeAiService, whose queued replies are used in order and whose received requests are
 * kept for inspection, together with the token and request counters around those requests. Then
 * the local helpers: model table, cost, cosine similarity, length estimate and chunking. Last, the
 * printed self-test and the `demo embeddings` command. The fixture clears every setting first, and
 * each loop iteration sets its own ScopedEnv values, which go out of scope before the next case.
 */
#include "ai_services/vector_gateway.h"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/text.h"
#include "support/error_text.h"
#include "support/fake_ai_service.h"
#include "support/fixtures.h"

namespace zerv::vector_gateway {
namespace {

// Expected whenever no usable key is found under the argument, EMBEDDING_API_KEY or AI_API_KEY;
// shared by the constructor cases and the demo run that has no key at all.
constexpr const char* kNoKey =
    "未找到向量化API密钥，请设置 EMBEDDING_API_KEY 或 AI_API_KEY 环境变量";

using testing::error_text;
using testing::FakeAiService;
using testing::FakeReply;
using testing::ScopedEnv;
using Env = std::optional<std::string>;

// Every setting the gateway reads, cleared.
class VectorGatewayTest : public ::testing::Test {
 protected:
  // Each setting starts as nullopt, so a value in the test runner's own environment cannot reach a
  // case that expects the variable to be unset.
  ScopedEnv ekey_{"EMBEDDING_API_KEY", std::nullopt}, key_{"AI_API_KEY", std::nullopt};
  ScopedEnv eurl_{"EMBEDDING_API_URL", std::nullopt}, url_{"AI_API_URL", std::nullopt};
  ScopedEnv model_{"EMBEDDING_MODEL", std::nullopt};
};

// Builds multi-byte text whose code-point count differs from its byte count, e.g. repeat("字", 3)
// is three characters but nine bytes; times of zero or less gives an empty string.
std::string repeat(std::string_view piece, int times) {
  std::string out;
  for (int i = 0; i < times; ++i) out += piece;
  return out;
}

TEST_F(VectorGatewayTest, KeyAndUrlFallBackFromArgumentToEmbeddingToChatSettings) {
  struct Case {
    Env key_arg, embedding_key, chat_key, url_arg, embedding_url, chat_url;
    std::string expected;  // "key|url" (url "<none>" when absent) or the error text
  };
  const Env none;
  const Case cases[] = {
      {"k", "ek", "ck", "http://u", "http://eu", "http://cu", "k|http://u"},
      {"", "ek", "ck", "", "http://eu", "http://cu", "ek|http://eu"},
      {none, "", "ck", none, "", "http://cu", "ck|http://cu"},
      {none, none, "ck", none, none, "", "ck|"},
      {none, none, "ck", none, none, none, "ck|<none>"},
      // Blanks are a value, but never a usable one.
      {" ", "ek", "ck", "http://u", "http://eu", "http://cu",
       "The setting EMBEDDING_API_KEY cannot be used: The value is blank"},
      {"k", "ek", "ck", " ", "http://eu", "http://cu",
       "The setting EMBEDDING_API_URL=  cannot be used: The value is blank"},
      {"", "", "", "http://u", none, none, kNoKey},
      {none, none, none, none, none, none, kNoKey},
  };
  // The four key and URL variables are set per case. EMBEDDING_MODEL stays cleared by the fixture,
  // which is why the default model is checked inside the loop.
  for (const auto& c : cases) {
    ScopedEnv a("EMBEDDING_API_KEY", c.embedding_key), b("AI_API_KEY", c.chat_key);
    ScopedEnv d("EMBEDDING_API_URL", c.embedding_url), e("AI_API_URL", c.chat_url);
    std::string got;
    try {
      // key_arg and url_arg are optionals, so nullopt and "" reach the constructor as different
      // inputs.
      VectorGateway gateway(c.key_arg, c.url_arg);
      got = gateway.api_key + "|" + gateway.base_url.value_or("<none>");
      EXPECT_EQ(gateway.model, "BAAI/bge-m3");
    } catch (const ValueError& error) {
      got = error.what();
    }
    EXPECT_EQ(got, c.expected);
  }
  // Set only after the loop, so every case above saw the default model.
  ScopedEnv model("EMBEDDING_MODEL", "my-embedder");
  EXPECT_EQ(VectorGateway("k").model, "my-embedder");
}

// Each setting is judged under the name it was found by; the key never shows, other values
// only with their controls escaped.
TEST_F(VectorGatewayTest, RefusedSettingsEndTheConstruction) {
  // Every field comes from the environment here, since the gateway is built with no arguments.
  struct Case {
    Env embedding_key, chat_key, embedding_url, chat_url, model;
    std::string expected;
  };
  const Env none;
  // No request is sent in this test; the URL only has to pass validation.
  const std::string url = "http://127.0.0.1:1/v1";
  const std::string control =
      "The value contains a control character (such as a line break or an escape)";
  const std::string no_http_host =
      "The API base URL must start with http:// or https:// and name a host";
  const Case cases[] = {
      {"sk-\xc2\x85", "ck", url, none, none,
       "The setting EMBEDDING_API_KEY cannot be used: " + control},
      {none, "sk-\xff", url, none, none,
       "The setting AI_API_KEY cannot be used: The value is not valid UTF-8"},
      {none, "ck", "ftp://example.com", url, none,
       "The setting EMBEDDING_API_URL=ftp://example.com cannot be used: " + no_http_host},
      {none, "ck", "", url + "\x1b[2J", none,
       "The setting AI_API_URL=" + url + "\\x1b[2J cannot be used: " + control},
      {none, "ck", url, none, "bge\xc2\x9b",
       "The setting EMBEDDING_MODEL=bge\\u009b cannot be used: " + control},
      {none, "ck", url, none, "  ",
       "The setting EMBEDDING_MODEL=   cannot be used: The value is blank"},
      {none, "ck", url, none, "", "ck|" + url + "|BAAI/bge-m3"},
  };
  for (const auto& c : cases) {
    ScopedEnv a("EMBEDDING_API_KEY", c.embedding_key), b("AI_API_KEY", c.chat_key);
    ScopedEnv d("EMBEDDING_API_URL", c.embedding_url), e("AI_API_URL", c.chat_url);
    ScopedEnv m("EMBEDDING_MODEL", c.model);
    std::string got;
    try {
      VectorGateway gateway;
      got = gateway.api_key + "|" + gateway.base_url.value_or("<none>") + "|" + gateway.model;
    } catch (const ValueError& error) {
      got = error.what();
    }
    EXPECT_EQ(got, c.expected);
  }
}

TEST_F(VectorGatewayTest, RequestsCarryInputAndModelAndCountTokensPerReply) {
  FakeAiService svc;
  // Replies are used in queue order: the first answers the single request, the second the batch.
  svc.reply_embeddings(FakeAiService::embeddings({{0.5, 0.25}}, 7));
  svc.reply_embeddings(FakeAiService::embeddings({{1}, {2}, {3}}, 30));
  VectorGateway gateway("sk-v", svc.url());
  // 7 + 30 = 37 tokens over 2 requests. The empty batch returns an empty list without a request,
  // so it changes neither counter.
  EXPECT_EQ(gateway.generate_embedding("一段文本"), (Embedding{0.5, 0.25}));
  EXPECT_EQ(gateway.generate_embeddings_batch({"a", "b", "c"}, "other-model"),
            (std::vector<Embedding>{{1}, {2}, {3}}));
  EXPECT_TRUE(gateway.generate_embeddings_batch({}).empty());
  EXPECT_EQ(gateway.total_tokens, 37);
  EXPECT_EQ(gateway.total_requests, 2);

  const auto requests = svc.requests();
  ASSERT_EQ(requests.size(), 2u);  // the empty batch sent nothing
  EXPECT_EQ(requests[0].path, "/v1/embeddings");
  // A single text is sent as a JSON string and a batch as an array, with input before model. The
  // batch's second argument overrides the gateway's default model for that request only.
  EXPECT_EQ(requests[0].body, R"({"input":"一段文本","model":"BAAI/bge-m3"})");
  EXPECT_EQ(requests[1].body, R"({"input":["a","b","c"],"model":"other-model"})");
  EXPECT_EQ(requests[0].header("Authorization"), "Bearer sk-v");
}

// Vectors are placed by each item's index, not by reply order. Items with no index at all are
// taken in reply order (5,6,7). A reply with fewer vectors than texts gets the count error. A
// duplicate index (0 twice) and an index past the end (3 for three texts) both get the index
// error.
TEST_F(VectorGatewayTest, BatchReplyIsMatchedToItsTextsByIndex) {
  const auto item = [](int index, double value) {
    return nlohmann::ordered_json{{"index", index}, {"embedding", {value}}};
  };
  const auto reply = [](nlohmann::ordered_json data) {
    return FakeAiService::json({{"data", data}, {"usage", {{"total_tokens", 3}}}});
  };
  struct Case {
    nlohmann::ordered_json data;
    std::string outcome;  // the vectors' first values, or the error
  };
  const std::string prefix = "批量生成向量嵌入失败: ";
  const Case cases[] = {
      {{item(2, 2.0), item(0, 0.0), item(1, 1.0)}, "0,1,2"},
      {{{{"embedding", {5.0}}}, {{"embedding", {6.0}}}, {{"embedding", {7.0}}}}, "5,6,7"},
      {{item(0, 0.0), item(1, 1.0)}, prefix + "服务返回了 2 个向量，但请求了 3 个文本"},
      {{item(0, 0.0), item(0, 1.0), item(2, 2.0)}, prefix + "回复中的向量序号缺失、越界或重复"},
      {{item(0, 0.0), item(1, 1.0), item(3, 2.0)}, prefix + "回复中的向量序号缺失、越界或重复"},
  };
  FakeAiService svc;
  VectorGateway gateway("k", svc.url());
  for (const auto& c : cases) {
    // One reply is queued per case, and the same gateway serves every case.
    svc.reply_embeddings(reply(c.data));
    std::string outcome;
    try {
      for (const auto& v : gateway.generate_embeddings_batch({"x", "y", "z"})) {
        // fmt prints 0.0 as "0" and 5.0 as "5", which is why the expected strings carry no decimal
        // point.
        outcome += (outcome.empty() ? "" : ",") + fmt::format("{}", v.at(0));
      }
    } catch (const std::runtime_error& error) {
      outcome = error.what();
    }
    EXPECT_EQ(outcome, c.outcome) << c.data.dump();
  }
}

// Usage is checked and counted before the vectors. The 500 error, the missing usage, the malformed
// body and the 1e300 figure leave both counters at 0. The reply with usage 4 and an empty data
// array counts 4 tokens and 1 request before its data error is raised.
TEST_F(VectorGatewayTest, FailuresKeepWhatWasCountedBeforeThem) {
  struct Case {
    FakeReply reply;
    std::string error;
    std::int64_t tokens, requests;  // counters afterwards
  };
  const std::string prefix = "生成向量嵌入失败: ";
  const Case cases[] = {
      {FakeAiService::error(500, "boom"), prefix + "HTTP status 500: boom", 0, 0},
      {FakeAiService::json({{"data", {{{"embedding", {1}}}}}}),
       prefix + "回复中没有用量数据 (usage.total_tokens)", 0, 0},
      {FakeAiService::json(
           {{"data", nlohmann::ordered_json::array()}, {"usage", {{"total_tokens", 4}}}}),
       prefix + "回复中没有向量数据 (data)", 4, 1},
      {FakeAiService::malformed_json(), prefix + "回复不是有效的 JSON 对象", 0, 0},
      {FakeAiService::json(
           {{"data", {{{"embedding", {1}}}}}, {"usage", {{"total_tokens", 1e300}}}}),
       prefix + "回复中的用量数据超出范围 (usage.total_tokens)", 0, 0},
  };
  for (const auto& c : cases) {
    FakeAiService svc;
    svc.reply_embeddings(c.reply);
    VectorGateway gateway("k", svc.url());
    EXPECT_EQ(error_text([&] { gateway.generate_embedding("x"); }), c.error);
    EXPECT_EQ(gateway.total_tokens, c.tokens);
    EXPECT_EQ(gateway.total_requests, c.requests);
  }
  // A figure that would carry the sum past the counter's range is refused, not wrapped.
  FakeAiService svc;
  svc.reply_embeddings(FakeAiService::embeddings({{1}}, 1));
  VectorGateway full("k", svc.url());
  // Adding 1 to INT64_MAX would overflow, so the figure is refused and both counters stay as they
  // were.
  full.total_tokens = std::numeric_limits<std::int64_t>::max();
  EXPECT_EQ(error_text([&] { full.generate_embedding("x"); }),
            prefix + "回复中的用量数据超出范围 (usage.total_tokens)");
  EXPECT_EQ(full.total_tokens, std::numeric_limits<std::int64_t>::max());
  EXPECT_EQ(full.total_requests, 0);
  // The fixture cleared both URL settings and no URL argument is given, so base_url is unset and
  // the request fails with the prefix plus the missing-URL message.
  VectorGateway no_url("k");
  EXPECT_EQ(error_text([&] { no_url.generate_embedding("x"); }), prefix + "No API base URL is set");
}

// The default model is in the table with 1024 dimensions, 8191 input tokens and 2e-05 per 1000
// tokens. A name not in the table gives "unknown" for both sizes and no cost key. An empty name
// means the gateway's own model. Cost is tokens / 1000 × 2e-05, so 1000 tokens cost 2e-05, and an
// unlisted model is priced the same.
TEST_F(VectorGatewayTest, ModelTableUsageCostAndReset) {
  VectorGateway gateway("k", "http://127.0.0.1:1");
  EXPECT_EQ(nlohmann::ordered_json(gateway.get_embedding_info()).dump(),
            R"({"dimensions":1024,"max_input_tokens":8191,"cost_per_1k_tokens":2e-05})");
  EXPECT_EQ(nlohmann::ordered_json(gateway.get_embedding_info("bge-m3")).dump(),
            R"({"dimensions":"unknown","max_input_tokens":"unknown"})");
  EXPECT_EQ(nlohmann::ordered_json(gateway.get_embedding_info("")).dump(),
            nlohmann::ordered_json(gateway.get_embedding_info("BAAI/bge-m3")).dump());

  gateway.total_tokens = 1000;
  gateway.total_requests = 3;
  EXPECT_EQ(format_usage_stats(gateway.get_usage_stats()),
            "{'total_requests': 3, 'total_tokens': 1000, 'estimated_cost': 2e-05}");
  gateway.model = "not-in-the-table";  // priced the same
  EXPECT_DOUBLE_EQ(gateway.get_usage_stats().estimated_cost, 0.00002);
  gateway.reset_stats();
  // format_usage_stats writes a zero cost as 0.0 in the dict-like text, and the JSON form does the
  // same.
  EXPECT_EQ(format_usage_stats(gateway.get_usage_stats()),
            "{'total_requests': 0, 'total_tokens': 0, 'estimated_cost': 0.0}");
  EXPECT_EQ(nlohmann::ordered_json(gateway.get_usage_stats()).dump(),
            R"({"total_requests":0,"total_tokens":0,"estimated_cost":0.0})");
}

// v·v / |v|² is 1, and v·(−v) is −1. A zero vector or two empty vectors give 0 instead of dividing
// by zero. {1,0}·{1,1} = 1 / (1 × √2) = √0.5. Unequal lengths throw the dimension error.
TEST_F(VectorGatewayTest, CosineSimilarity) {
  VectorGateway gateway("k");
  const Embedding v{0.3, -1.2, 2.5, 0.01};
  const Embedding minus_v{-0.3, 1.2, -2.5, -0.01};
  EXPECT_NEAR(gateway.calculate_similarity(v, v), 1.0, 1e-12);
  EXPECT_NEAR(gateway.calculate_similarity(v, minus_v), -1.0, 1e-12);
  EXPECT_EQ(gateway.calculate_similarity(v, Embedding(4, 0.0)), 0.0);
  EXPECT_EQ(gateway.calculate_similarity({}, {}), 0.0);
  EXPECT_NEAR(gateway.calculate_similarity({1, 0}, {1, 1}), std::sqrt(0.5), 1e-12);
  EXPECT_EQ(error_text([&] {
              gateway.calculate_similarity({1, 2, 3}, {1, 2, 3, 4});
            }),
            "向量维度不匹配");
}

// The boundary sits between 32767 and 32768 characters, the first count whose quarter reaches
// 8192. The count is of code points, since the "字" strings are three times as many bytes. An
// unknown model is held to the same 8191 limit.
TEST_F(VectorGatewayTest, LengthCheckEstimatesFourCharactersATokenAgainst8191) {
  VectorGateway gateway("k");
  EXPECT_TRUE(gateway.validate_text_length(std::string(32767, 'a')));
  EXPECT_FALSE(gateway.validate_text_length(std::string(32768, 'a')));
  EXPECT_TRUE(gateway.validate_text_length(repeat("字", 32767)));  // characters, not bytes
  EXPECT_FALSE(gateway.validate_text_length(repeat("字", 32768), "unknown-model"));
  EXPECT_TRUE(gateway.validate_text_length(std::string(32767, 'a'), "unknown-model"));
}

// Within each window of `size` code points, the cut falls after the last full stop, else the last
// newline, else the last space, else at full size. A break in the window's first position does not
// count. The next chunk starts `overlap` before the cut, but always after the previous start. For
// the letters case: [0,5] cuts after 。 at 5; 6−2 = 4 gives [4,5]; that start would not move again,
// so the next is 5, where 。 is first and no break, giving [5,12]; then 13−2 = 11 gives [11,15].
TEST_F(VectorGatewayTest, ChunksCutAfterTheBestBreakAndOverlap) {
  struct Case {
    const char* name;
    std::string text;
    std::size_t size, overlap;
    std::vector<std::pair<std::size_t, std::size_t>> spans;  // [first, last] code points
  };
  // Each sentence is 10 code points, so 200 of them make 2000. Every 500-point window ends on a
  // full stop, and each following start lies 100 before the cut.
  const std::string sentences = repeat("这是一个很长的文本。", 200);
  const std::string letters = "abcde。fghijklmno";
  const Case cases[] = {
      {"1001 without separators", std::string(1001, 'x'), 1000, 100, {{0, 999}, {900, 1000}}},
      {"Chinese sentences",
       sentences,
       500,
       100,
       {{0, 499}, {400, 899}, {800, 1299}, {1200, 1699}, {1600, 1999}}},
      {"full stop at the start is no break", letters, 8, 2, {{0, 5}, {4, 5}, {5, 12}, {11, 15}}},
      {"full stop beats a later newline", "ab。cd\nefghij", 8, 0, {{0, 2}, {3, 5}, {6, 11}}},
      {"newline beats a later space", "ab\ncd efghij", 8, 0, {{0, 2}, {3, 5}, {6, 11}}},
      {"space", "abc defghij", 8, 0, {{0, 3}, {4, 10}}},
      {"overlap 0", std::string(25, 'x'), 10, 0, {{0, 9}, {10, 19}, {20, 24}}},
      {"exactly chunk_size", std::string(10, 'x'), 10, 3, {{0, 9}}},
  };
  VectorGateway gateway("k");
  for (const auto& c : cases) {
    std::vector<std::string> expected;
    for (const auto& [first, last] : c.spans) {
      expected.push_back(platform::cp_substr(c.text, first, last - first + 1));
    }
    EXPECT_EQ(gateway.chunk_text(c.text, c.size, c.overlap), expected) << c.name;
  }
  for (const auto& chunk : gateway.chunk_text(sentences, 500, 100)) {
    EXPECT_TRUE(chunk.ends_with("。"));
  }

  // Overlap as large as the chunk: every chunk starts one character later.
  const auto crawl = gateway.chunk_text(std::string(25, 'x'), 10, 10);
  EXPECT_EQ(crawl.size(), 16u);
  EXPECT_EQ(crawl.back(), std::string(10, 'x'));
  // Empty text still yields one empty chunk. With a size of 0, the start still advances one
  // character per chunk, so "abc" yields three empty strings.
  EXPECT_EQ(gateway.chunk_text("", 1000, 100), std::vector<std::string>{""});
  EXPECT_EQ(gateway.chunk_text("abc", 0, 100), (std::vector<std::string>{"", "", ""}));
}

// The self-test with scripted replies, run in this process.
std::string run_self_test(FakeAiService& svc) {
  // Only the embedding key and URL are set, so the gateway that test_vector_gateway builds is sent
  // to this fake service, and console output is captured by the ScriptedConsole while `use` is
  // alive.
  ScopedEnv key("EMBEDDING_API_KEY", "sk-e"), url("EMBEDDING_API_URL", svc.url());
  platform::ScriptedConsole console;
  platform::ConsoleOverride use(console);
  test_vector_gateway();
  return console.output();
}

// Case 1 costs 30 tokens × 2e-05 / 1000, printed as 6.000000000000001e-07. Similarities use batch
// vectors 0 and 1, then 0 and 2: {1,0}·{1,1} gives 0.7071, {1,0}·{0,1} gives 0. In case 2,
// {1,2}·{3,4} = 11/(√5 × 5) gives 0.9839. Zero vectors print 0.0000. Only the first five of six
// values are listed, written in full (123456789.0, 1e-05).
TEST_F(VectorGatewayTest, SelfTestPrintsEightLinesWithNumbersWrittenInFull) {
  struct Case {
    Embedding single;
    std::vector<Embedding> batch;
    int single_tokens, batch_tokens;
    std::string lines;  // lines 2 to 7
  };
  const Case cases[] = {
      {{0.0, 1.0, -0.5, 1e-05, 123456789.0, 7.0},
       {{1, 0}, {1, 1}, {0, 1}},
       10,
       20,
       "向量维度: 6\n向量前5个值: [0.0, 1.0, -0.5, 1e-05, 123456789.0]\n生成了 3 个向量\n"
       "苹果和香蕉描述的相似度: 0.7071\n苹果和汽车描述的相似度: 0.0000\n"
       "使用统计: {'total_requests': 2, 'total_tokens': 30, "
       "'estimated_cost': 6.000000000000001e-07}\n"},
      {{0.1, 0.2},
       {{1, 2}, {-1, -2}, {3, 4}},
       500,
       500,
       "向量维度: 2\n向量前5个值: [0.1, 0.2]\n生成了 3 个向量\n"
       "苹果和香蕉描述的相似度: -1.0000\n苹果和汽车描述的相似度: 0.9839\n"
       "使用统计: {'total_requests': 2, 'total_tokens': 1000, 'estimated_cost': 2e-05}\n"},
      {{0.25},
       {{0}, {0}, {0}},
       0,
       0,
       "向量维度: 1\n向量前5个值: [0.25]\n生成了 3 个向量\n"
       "苹果和香蕉描述的相似度: 0.0000\n苹果和汽车描述的相似度: 0.0000\n"
       "使用统计: {'total_requests': 2, 'total_tokens': 0, 'estimated_cost': 0.0}\n"},
  };
  for (const auto& c : cases) {
    FakeAiService svc;
    svc.reply_embeddings(FakeAiService::embeddings({c.single}, c.single_tokens));
    svc.reply_embeddings(FakeAiService::embeddings(c.batch, c.batch_tokens));
    EXPECT_EQ(run_self_test(svc),
              "测试 OpenAI 向量化客户端...\n" + c.lines + "长文本被分成 5 块\n");
    const auto requests = svc.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_EQ(requests[0].json()["input"], "这是一个测试文本，用于验证向量化功能。");
    EXPECT_EQ(requests[1].json()["input"].dump(),
              R"(["苹果是一种水果","香蕉也是水果","汽车是一种交通工具"])");
  }
}

// The first run fails in the batch step (2 vectors for 3 texts). The second fails in the first
// similarity, comparing a 2-value and a 3-value vector, after the vector count is printed.
TEST_F(VectorGatewayTest, SelfTestStopsAtTheFirstFailure) {
  FakeAiService svc;
  svc.reply_embeddings(FakeAiService::embeddings({{1, 2, 3}}, 4));
  svc.reply_embeddings(FakeAiService::embeddings({{1, 0, 0}, {0, 1, 0}}, 4));
  EXPECT_EQ(run_self_test(svc),
            "测试 OpenAI 向量化客户端...\n向量维度: 3\n向量前5个值: [1.0, 2.0, 3.0]\n"
            "测试失败: 批量生成向量嵌入失败: 服务返回了 2 个向量，但请求了 3 个文本\n");

  FakeAiService other;
  other.reply_embeddings(FakeAiService::embeddings({{1, 2}}, 4));
  other.reply_embeddings(FakeAiService::embeddings({{1, 0}, {0, 1, 0}, {1, 1}}, 4));
  EXPECT_EQ(run_self_test(other),
            "测试 OpenAI 向量化客户端...\n向量维度: 2\n向量前5个值: [1.0, 2.0]\n"
            "生成了 3 个向量\n测试失败: 向量维度不匹配\n");
}

// The demo runs as a separate process using only the chat settings, so the AI_* fallbacks supply
// key and URL. No reply is queued, so the figures come from what the fake service sends
// unprompted. 20 tokens cost 4.0000000000000003e-07.
TEST_F(VectorGatewayTest, DemoCommandAgainstTheFakeServiceAndWithoutAKey) {
  FakeAiService svc;
  const auto ok =
      testing::run_zerv({.args = {"demo", "embeddings"},
                         .env = {{"AI_API_KEY", "sk-demo-key"}, {"AI_API_URL", svc.url()}}});
  EXPECT_EQ(ok.exit_code, 0);
  EXPECT_EQ(ok.out,
            "测试 OpenAI 向量化客户端...\n向量维度: 4\n向量前5个值: [1.0, 0.0, -0.25, 0.0]\n"
            "生成了 3 个向量\n苹果和香蕉描述的相似度: 0.8997\n苹果和汽车描述的相似度: 0.7177\n"
            "使用统计: {'total_requests': 2, 'total_tokens': 20, "
            "'estimated_cost': 4.0000000000000003e-07}\n"
            "长文本被分成 5 块\n");

  const auto no_key = testing::run_zerv({.args = {"demo", "embeddings"}});
  EXPECT_EQ(no_key.exit_code, 1);
  EXPECT_EQ(no_key.out, std::string("测试 OpenAI 向量化客户端...\n测试失败: ") + kNoKey + "\n");

  // A refused setting ends the demonstration before any request.
  FakeAiService unused;
  const auto refused = testing::run_zerv({.args = {"demo", "embeddings"},
                                          .env = {{"AI_API_KEY", "sk-demo-key"},
                                                  {"AI_API_URL", unused.url()},
                                                  {"EMBEDDING_MODEL", "m\x1b[2J"}}});
  EXPECT_EQ(refused.exit_code, 1);
  EXPECT_EQ(
      refused.out,
      "测试 OpenAI 向量化客户端...\n测试失败: The setting EMBEDDING_MODEL=m\\x1b[2J cannot be "
      "used: The value contains a control character (such as a line break or an escape)\n");
  // The refused model setting stops the run before any request reaches the service.
  EXPECT_TRUE(unused.requests().empty());
}

}  // namespace
}  // namespace zerv::vector_gateway
