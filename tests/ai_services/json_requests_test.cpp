// Every request the gateways send with a body is typed as JSON, as a service that checks the
// type requires; read from the raw headers the fake service received.
#include <gtest/gtest.h>

#include <functional>

#include "ai_services/chat_gateway.h"
#include "ai_services/vector_gateway.h"
#include "platform/text.h"
#include "support/fake_ai_service.h"
#include "support/fixtures.h"

namespace zerv {
namespace {

using testing::FakeAiService;

TEST(JsonRequests, EveryKindOfRequestCarriesOneJsonContentType) {
  FakeAiService svc;
  testing::ScopedEnv embedding_url("EMBEDDING_API_URL", std::nullopt);
  chat_gateway::ChatGateway chat("sk-types", svc.url(), "m");
  vector_gateway::VectorGateway vectors("sk-types", svc.url());
  struct Case {
    std::string kind;
    std::function<void()> send;
    std::string method;
    std::string path;
  };
  const Case cases[] = {
      {"chat",
       [&] {
         chat.chat_completion({{"user", "hi"}});
       },
       "POST", "/v1/chat/completions"},
      {"models", [&] { chat.get_models(); }, "GET", "/v1/models"},
      {"one embedding", [&] { vectors.generate_embedding("text"); }, "POST", "/v1/embeddings"},
      {"embeddings batch",
       [&] {
         vectors.generate_embeddings_batch({"a", "b"});
       },
       "POST", "/v1/embeddings"},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    cases[i].send();
    const auto request = svc.requests().at(i);
    EXPECT_EQ(request.method + " " + request.path, cases[i].method + " " + cases[i].path);
    std::vector<std::string> types;
    for (const auto& [name, value] : request.headers) {
      if (platform::to_lower(name) == "content-type") types.push_back(value);
    }
    // The chat gateway's fixed headers type its model list too.
    EXPECT_EQ(types, std::vector<std::string>{"application/json"}) << cases[i].kind;
  }
}

}  // namespace
}  // namespace zerv
