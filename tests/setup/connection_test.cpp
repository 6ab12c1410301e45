/*
 * Checks test_api_connection against a fake AI service. Every call prints an info line and then
 * one success or error line, and returns true only when the chat request succeeds. On success it
 * sends exactly one chat completion request with the key as a bearer token, the model and a short
 * greeting in the current language. On failure the error line gives the cause with the key masked
 * as "***".
 */
#include <gtest/gtest.h>

#include "guide_fixture.h"
#include "keys/credential_veil.h"
#include "platform/text.h"
#include "setup/setup_guide.h"
#include "support/fake_ai_service.h"

namespace zerv::setup_guide {
namespace {

using testing::FakeAiService;

using ConnectionTest = GuideTest;

constexpr const char* kKey = "sk-connection-key-777";

TEST_F(ConnectionTest, OneSmallChatRequestThatWorks) {
  FakeAiService svc;
  EXPECT_TRUE(test_api_connection(kKey, svc.url(), "gpt-4o-mini"));
  EXPECT_EQ(output(),
            info_line("Testing API connection...") + success_line("API connection successful!"));
  const auto requests = svc.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  EXPECT_EQ(requests[0].header("Authorization"), std::string("Bearer ") + kKey);
  // Header names are compared case-insensitively, so this also catches a second content-type
  // header sent under a different spelling.
  std::vector<std::string> types;
  for (const auto& [name, value] : requests[0].headers) {
    if (platform::to_lower(name) == "content-type") types.push_back(value);
  }
  EXPECT_EQ(types, std::vector<std::string>{"application/json"});
  // The body is compared as text, so the field order and the limit of 10 tokens are part of what
  // is tested.
  EXPECT_EQ(requests[0].body,
            R"({"model":"gpt-4o-mini","messages":[{"role":"user","content":"Hello"}],)"
            R"("max_tokens":10})");

  // The greeting and the lines follow the current language.
  lingua::set_language("zh");
  // A fresh console makes output() hold only the second call's lines.
  console_ = platform::ScriptedConsole();
  EXPECT_TRUE(test_api_connection(kKey, svc.url(), "m"));
  // Only the content is checked against the fixed bytes. Its language follows the setting made
  // above.
  EXPECT_EQ(svc.requests().at(1).json()["messages"][0]["content"], "\xe4\xbd\xa0\xe5\xa5\xbd");
  EXPECT_EQ(output(), info_line(lingua::t("testing_api_connection")) +
                          success_line(lingua::t("api_connection_successful")));
}

TEST_F(ConnectionTest, FailuresAreReportedAsFalseWithOneErrorLine) {
  FakeAiService svc;
  struct Case {
    std::optional<testing::FakeReply> reply;
    std::string url;  // empty: the fake service
    std::string line;
  };
  // A reply without choices, or with an empty list, is a failure reported as "HTTP Unknown". A
  // body nested 100000 levels deep is reported as not JSON, like the HTML page.
  const Case cases[] = {
      {FakeAiService::json({{"id", "x"}, {"choices", nlohmann::ordered_json::array()}}), "",
       "API connection test failed: HTTP Unknown"},
      {FakeAiService::json({{"id", "x"}}), "", "API connection test failed: HTTP Unknown"},
      {FakeAiService::error(401, std::string("Incorrect API key provided: ") + kKey), "",
       "API test error: HTTP status 401: Incorrect API key provided: ***"},
      // The veiled form in which a downloaded key arrives is masked too.
      {FakeAiService::error(401,
                            "Rejected " + credential_veil::obfuscate_key(kKey) + " and " + kKey),
       "", "API test error: HTTP status 401: Rejected *** and ***"},
      {FakeAiService::html("<html>portal</html>"), "",
       "API test error: The service's reply is not JSON"},
      {testing::FakeReply{.body = R"({"choices": )" + std::string(100000, '[') +
                                  std::string(100000, ']') + "}"},
       "", "API test error: The service's reply is not JSON"},
      {std::nullopt, "none", "API test error: No API base URL is set"},
  };
  for (const auto& c : cases) {
    // A reply stays set for later cases until it is replaced. The "none" case sets none and never
    // reaches the service.
    if (c.reply) svc.reply_chat(*c.reply);
    console_ = platform::ScriptedConsole();
    // Maps the case's url text: empty means the fake service, and "none" means an empty base URL.
    const std::string url = c.url.empty() ? svc.url() : c.url == "none" ? "" : c.url;
    EXPECT_FALSE(test_api_connection(kKey, url, "m"));
    EXPECT_EQ(output(), info_line("Testing API connection...") + error_line(c.line));
  }

  // Nobody listening any more: a connection error, never the key.
  std::string closed;
  {
    // The service is destroyed at the end of the block, so its URL then has nobody listening.
    FakeAiService gone;
    closed = gone.url();
  }
  console_ = platform::ScriptedConsole();
  EXPECT_FALSE(test_api_connection(kKey, closed, "m"));
  EXPECT_NE(output().find("API test error: Connection error"), std::string::npos) << output();
  // The key must not appear anywhere in the output, not only in the error line.
  EXPECT_EQ(output().find(kKey), std::string::npos);
}

}  // namespace
}  // namespace zerv::setup_guide
