#include "ai_services/chat_gateway.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "localisation/lingua.h"
#include "platform/errors.h"
#include "platform/interrupt.h"
#include "support/error_text.h"
#include "support/fake_ai_service.h"
#include "support/fixtures.h"

namespace zerv::chat_gateway {
namespace {

using namespace std::chrono_literals;
using testing::error_text;
using testing::FakeAiService;
using testing::FakeReply;
using testing::ScopedEnv;
using Env = std::optional<std::string>;

constexpr const char* kKeyMessage =
    "API key not set, please set AI_API_KEY environment variable or provide api_key parameter";
constexpr const char* kUrlMessage =
    "API URL not set, please set AI_API_URL environment variable or provide base_url parameter";
// Why a value is refused.
constexpr const char* kBlank = "The value is blank";
constexpr const char* kNotUtf8 = "The value is not valid UTF-8";
constexpr const char* kControl =
    "The value contains a control character (such as a line break or an escape)";
constexpr const char* kNoHttpHost =
    "The API base URL must start with http:// or https:// and name a host";

// Settings that tests override: the AI variables cleared, English texts.
class ChatGatewayTest : public ::testing::Test {
 protected:
  void SetUp() override { lingua::set_language("en"); }

  ScopedEnv key_{"AI_API_KEY", std::nullopt}, url_{"AI_API_URL", std::nullopt};
  ScopedEnv model_{"AI_MODEL", std::nullopt}, default_model_{"DEFAULT_MODEL", std::nullopt};
};

TEST_F(ChatGatewayTest, ConstructionTakesEachSettingFromTheFirstNonEmptySource) {
  struct Case {
    Env key_arg, key_env, url_arg, url_env, model_arg, model_env, default_model;
    std::string expected;  // "key|url|model" or the error text
  };
  const Env none;
  const Case cases[] = {
      {"k", "ek", "http://u", "http://eu", "m", "em", "dm", "k|http://u|m"},
      {"", "ek", "", "http://eu", "", "em", "dm", "ek|http://eu|em"},
      {none, "ek", none, "http://eu", none, "", "dm", "ek|http://eu|dm"},
      {none, "ek", none, "http://eu", none, none, none, "ek|http://eu|gpt-3.5-turbo"},
      // Blanks are a value, but never a usable one.
      {" ", "ek", "http://u", "http://eu", "m", "em", none,
       "The setting AI_API_KEY cannot be used: " + std::string(kBlank)},
      {none, "", none, "http://eu", none, none, none, kKeyMessage},
      {"", none, none, none, none, none, none, kKeyMessage},  // key before URL
      {"k", none, "", "", none, none, none, kUrlMessage},
  };
  for (const auto& c : cases) {
    ScopedEnv key("AI_API_KEY", c.key_env), url("AI_API_URL", c.url_env);
    ScopedEnv model("AI_MODEL", c.model_env), dm("DEFAULT_MODEL", c.default_model);
    std::string got;
    try {
      ChatGateway gateway(c.key_arg, c.url_arg, c.model_arg);
      got = gateway.api_key + "|" + gateway.base_url + "|" + gateway.model;
    } catch (const ValueError& error) {
      got = error.what();
    }
    EXPECT_EQ(got, c.expected);
  }
}

// A value that could never make a proper request ends the construction with one line that
// names the setting: the key never shows, other values only with their controls escaped.
TEST_F(ChatGatewayTest, RefusedSettingsEndTheConstruction) {
  struct Case {
    Env key, url, model, default_model;
    std::string expected;
  };
  const Env none;
  const std::string url = "http://127.0.0.1:1/v1";
  const auto refused = [](const std::string& setting, const char* reason) {
    return "The setting " + setting + " cannot be used: " + reason;
  };
  const Case cases[] = {
      {"sk-\xc2\x85-abc", url, none, none, refused("AI_API_KEY", kControl)},
      {"sk-\x1b[2J", url, none, none, refused("AI_API_KEY", kControl)},
      {"sk-\xff\xfe-abc", url, none, none, refused("AI_API_KEY", kNotUtf8)},
      {"\t ", url, none, none, refused("AI_API_KEY", kControl)},
      {"  ", url, none, none, refused("AI_API_KEY", kBlank)},
      {"k", url + "\xc2\x9b", none, none, refused("AI_API_URL=" + url + "\\u009b", kControl)},
      {"k", "http://127.0.0.1/\xff", none, none,
       refused("AI_API_URL=http://127.0.0.1/\xef\xbf\xbd", kNotUtf8)},
      {"k", "ftp://example.com/v1", none, none,
       refused("AI_API_URL=ftp://example.com/v1", kNoHttpHost)},
      {"k", "127.0.0.1:1/v1", none, none, refused("AI_API_URL=127.0.0.1:1/v1", kNoHttpHost)},
      {"k", "http://", none, none, refused("AI_API_URL=http://", kNoHttpHost)},
      {"k", "http:///v1", none, none, refused("AI_API_URL=http:///v1", kNoHttpHost)},
      {"k", " ", none, none, refused("AI_API_URL= ", kBlank)},
      // A password or a secret query value in the refused address stays hidden.
      {"k", "ftp://user:PASSWORD123@127.0.0.1:18141/v1?token=T0K", none, none,
       refused("AI_API_URL=ftp://***@127.0.0.1:18141/v1?token=***", kNoHttpHost)},
      {"k", url, "m\x1b]0;x\x07", none, refused("AI_MODEL=m\\x1b]0;x\\x07", kControl)},
      {"k", url, "m\nX-Injected: 1", none, refused("AI_MODEL=m\\x0aX-Injected: 1", kControl)},
      {"k", url, "m\xc2\x85", none, refused("AI_MODEL=m\\u0085", kControl)},
      {"k", url, "m\xc3", none, refused("AI_MODEL=m\xef\xbf\xbd", kNotUtf8)},
      {"k", url, "   ", none, refused("AI_MODEL=   ", kBlank)},
      // An empty AI_MODEL is no model: the default applies, and is held to the same rule.
      {"k", url, "", "\x1b[31m", refused("DEFAULT_MODEL=\\x1b[31m", kControl)},
      {"k", url, none, "  ", refused("DEFAULT_MODEL=  ", kBlank)},
      {"k", url, "", none, "k|" + url + "|gpt-3.5-turbo"},
      // The key is judged first, then the address, then the model.
      {"\x1b", "ftp://x", "\x1b", none, refused("AI_API_KEY", kControl)},
      {"k", "ftp://x", "\x1b", none, refused("AI_API_URL=ftp://x", kNoHttpHost)},
  };
  for (const auto& c : cases) {
    ScopedEnv key("AI_API_KEY", c.key), base_url("AI_API_URL", c.url);
    ScopedEnv model("AI_MODEL", c.model), dm("DEFAULT_MODEL", c.default_model);
    std::string got;
    try {
      ChatGateway gateway;
      got = gateway.api_key + "|" + gateway.base_url + "|" + gateway.model;
    } catch (const ValueError& error) {
      got = error.what();
    }
    EXPECT_EQ(got, c.expected) << c.key.value_or("-") << " " << c.url.value_or("-") << " "
                               << c.model.value_or("-");
  }
  // Values given by the caller are held to the same rule.
  EXPECT_EQ(error_text([] { ChatGateway("k", "http://127.0.0.1:1", "m\xc2\x9b"); }),
            refused("AI_MODEL=m\\u009b", kControl));
}

TEST_F(ChatGatewayTest, CreateReadsTheEnvironmentAtEveryCall) {
  EXPECT_EQ(error_text([] { create_chat_gateway(); }), kKeyMessage);
  ScopedEnv key("AI_API_KEY", "sk-1"), url("AI_API_URL", "http://127.0.0.1:1/v1");
  EXPECT_EQ(create_chat_gateway().api_key, "sk-1");
}

TEST_F(ChatGatewayTest, RequestCarriesFixedHeadersBearerKeyAndFieldsInOrder) {
  FakeAiService svc;
  ChatGateway gateway("sk-test-1", svc.url(), "gw-model");
  const std::vector<ChatMessage> messages{{"system", "Be brief"}, {"user", "Hi"}};
  gateway.chat_completion(messages);
  gateway.chat_completion(messages, "other-model", 0.3, 50);
  EXPECT_EQ(gateway.model, "gw-model");

  const auto requests = svc.requests();
  ASSERT_EQ(requests.size(), 2u);
  const auto& first = requests[0];
  EXPECT_EQ(first.method, "POST");
  EXPECT_EQ(first.path, "/v1/chat/completions");
  std::vector<std::pair<std::string, std::string>> ours;
  for (const auto& header : first.headers) {
    if (header.first != "Host" && header.first != "Content-Length") ours.push_back(header);
  }
  EXPECT_EQ(ours, (std::vector<std::pair<std::string, std::string>>{
                      {"User-Agent", "chat-gateway/1.0.0"},
                      {"Accept", "application/json"},
                      {"Content-Type", "application/json"},
                      {"Authorization", "Bearer sk-test-1"}}));
  EXPECT_EQ(first.body, R"({"model":"gw-model","messages":[{"role":"system","content":"Be brief"},)"
                        R"({"role":"user","content":"Hi"}],"temperature":0.7,"stream":false})");
  EXPECT_EQ(requests[1].body,
            R"({"model":"other-model","messages":[{"role":"system","content":"Be brief"},)"
            R"({"role":"user","content":"Hi"}],"temperature":0.3,"max_tokens":50,"stream":false})");
}

TEST_F(ChatGatewayTest, BodyIsTheJsonLibrarysCompactFormForAnyText) {
  FakeAiService svc;
  ChatGateway gateway("sk-body", svc.url(), "gw-model");
  std::string every_ascii;
  for (int c = 0; c < 0x80; ++c) every_ascii += static_cast<char>(c);
  struct Case {
    std::vector<ChatMessage> messages;
    std::optional<std::string> model;
    double temperature;
    std::optional<int> max_tokens;
  };
  const Case cases[] = {
      {{{"system", every_ascii}, {"user", every_ascii + every_ascii}}, std::nullopt, 0.7, {}},
      {{{"user", "中文 \U0001F4C4 \u00e9\u2028 \"q\" \\ \x7f"}}, "模型/\"x\"", 0.1, 1},
      {{{"user", ""}, {"assistant", std::string(70'000, '\n')}}, std::nullopt, 1e-7, -5},
      {{}, std::nullopt, 2.0, std::nullopt},
  };
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    const Case& c = cases[i];
    nlohmann::ordered_json expected{{"model", c.model.value_or("gw-model")},
                                    {"messages", c.messages},
                                    {"temperature", c.temperature}};
    if (c.max_tokens) expected["max_tokens"] = *c.max_tokens;
    expected["stream"] = false;
    gateway.chat_completion(c.messages, c.model, c.temperature, c.max_tokens);
    EXPECT_EQ(svc.requests().at(i).body, expected.dump()) << i;
  }
  // A large content whose buffer has room for the whole body becomes the body in place;
  // first, between and after the others, with and without that room.
  std::string large;
  for (int i = 0; i < 500; ++i) large += every_ascii + "中文 \"q\" \\ \u2028";
  std::size_t sent = std::size(cases);
  for (const bool room : {false, true}) {
    for (std::size_t at = 0; at < 3; ++at) {
      std::vector<ChatMessage> messages{{"system", "Be \"brief\""}, {"assistant", "\n"}};
      std::string content = large;
      if (room) content.reserve(content.size() * 3);
      messages.insert(messages.begin() + static_cast<std::ptrdiff_t>(at),
                      ChatMessage{"user", std::move(content)});
      const std::string expected = nlohmann::ordered_json{
          {"model", "gw-model"},
          {"messages", messages},
          {"temperature", 0.5},
          {"stream", false}}.dump();
      gateway.chat_completion(std::move(messages), std::nullopt, 0.5);
      EXPECT_EQ(svc.requests().at(sent++).body, expected) << room << " " << at;
    }
  }
  // Text that is not UTF-8 is refused before anything is sent, with the library's words.
  std::string library_error;
  try {
    (void)nlohmann::json("ok\xff").dump();
  } catch (const nlohmann::json::exception& error) {
    library_error = error.what();
  }
  EXPECT_EQ(error_text([&] {
              gateway.chat_completion({{"user", "ok\xff"}});
            }),
            "API call failed: " + library_error);
  EXPECT_EQ(svc.requests().size(), sent);
}

TEST_F(ChatGatewayTest, RepliesConvertToTheFixedResultShape) {
  struct Case {
    const char* name;
    const char* reply;
    const char* result;  // the result's JSON form
  };
  const Case cases[] = {
      {"complete",
       R"({"id":"c1","object":"chat.completion","created":17,"model":"m","choices":[{"index":0,)"
       R"("message":{"role":"assistant","content":"hi","extra":1},"finish_reason":"stop"}],)"
       R"("usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3},"extra":true})",
       R"({"id":"c1","object":"chat.completion","created":17,"model":"m","choices":[{"index":0,)"
       R"("message":{"role":"assistant","content":"hi"},"finish_reason":"stop"}],)"
       R"("usage":{"prompt_tokens":1,"completion_tokens":2,"total_tokens":3}})"},
      {"missing fields and usage", R"({"choices":[{"index":1,"message":{"role":"assistant"}}]})",
       R"({"id":"","object":"","created":0,"model":"","choices":[{"index":1,)"
       R"("message":{"role":"assistant","content":""},"finish_reason":null}],)"
       R"("usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})"},
      {"null content and usage, partial figures",
       R"({"choices":[{"index":0,"message":{"role":"assistant","content":null},)"
       R"("finish_reason":null}],"usage":{"total_tokens":5}})",
       R"({"id":"","object":"","created":0,"model":"","choices":[{"index":0,)"
       R"("message":{"role":"assistant","content":null},"finish_reason":null}],)"
       R"("usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":5}})"},
      {"empty choices", R"({"id":"x","choices":[],"usage":null})",
       R"({"id":"x","object":"","created":0,"model":"","choices":[],)"
       R"("usage":{"prompt_tokens":0,"completion_tokens":0,"total_tokens":0}})"},
  };
  FakeAiService svc;
  ChatGateway gateway("k", svc.url());
  for (const auto& c : cases) {
    svc.reply_chat(FakeReply{.body = c.reply});
    const nlohmann::ordered_json result = gateway.chat_completion({{"user", "x"}});
    EXPECT_EQ(result.dump(), c.result) << c.name;
  }
}

TEST_F(ChatGatewayTest, UnconvertibleRepliesAreWrappedTwice) {
  struct Case {
    std::string reply;
    std::string error;
  };
  const std::string prefix = "API call failed: Failed to parse API response: ";
  const Case cases[] = {
      {R"({"id":"x"})",
       prefix + "the reply has no 'choices' list, Original response: {\"id\":\"x\"}"},
      {R"({"choices":null})",
       prefix + "the reply has no 'choices' list, Original response: {\"choices\":null}"},
      {R"({"choices":[{"message":{"role":"a"}}]})",
       prefix + "a choice has no 'index', Original response: "
                "{\"choices\":[{\"message\":{\"role\":\"a\"}}]}"},
      {R"({"choices":[{"index":0,"message":{"content":"c"}}]})",
       prefix + "a choice's message has no 'role', Original response: "
                R"({"choices":[{"index":0,"message":{"content":"c"}}]})"},
      // What is wrong with the JSON is said: a syntax error, nesting past the bound, a number
      // out of range, a lone surrogate.
      {"plain text",
       prefix + "the reply is not valid JSON (parse error at line 1, column 1: syntax error while "
                "parsing value - invalid literal; last read: 'p'), Original response: plain text"},
      {std::string(513, '[') + std::string(513, ']'),
       prefix +
           "the reply is not valid JSON (JSON nested deeper than 512 levels), Original "
           "response: " +
           std::string(200, '[')},
      {R"({"created":1e400,"choices":[]})",
       prefix + "the reply is not valid JSON (number overflow parsing '1e400'), Original response: "
                R"({"created":1e400,"choices":[]})"},
      {R"({"id":"\ud800","choices":[]})",
       prefix + "the reply is not valid JSON (parse error at line 1, column 14: syntax error while "
                "parsing value - invalid string: surrogate U+D800..U+DBFF must be followed by "
                R"(U+DC00..U+DFFF; last read: '"\ud800"'), Original response: )"
                R"({"id":"\ud800","choices":[]})"},
      {R"({"created":1e300,"choices":[]})",
       prefix + "'created' is out of range, Original response: {\"created\":1e300,\"choices\":[]}"},
      {R"({"choices":[{"index":"0","message":{"role":"a"}}]})",
       prefix + "'index' is not a number, Original response: "
                R"({"choices":[{"index":"0","message":{"role":"a"}}]})"},
  };
  FakeAiService svc;
  ChatGateway gateway("k", svc.url());
  for (const auto& c : cases) {
    svc.reply_chat(FakeReply{.body = c.reply, .content_type = "text/plain"});
    EXPECT_EQ(error_text([&] { gateway.chat_completion({{"user", "x"}}); }), c.error);
  }
}

TEST_F(ChatGatewayTest, AReplyThatEchoesTheKeyNeverShowsIt) {
  FakeAiService svc;
  svc.reply_chat(FakeAiService::json({{"headers", {{"Authorization", "Bearer sk-echoed-1"}}}}));
  ChatGateway gateway("sk-echoed-1", svc.url());
  EXPECT_EQ(error_text([&] {
              gateway.chat_completion({{"user", "x"}});
            }),
            "API call failed: Failed to parse API response: the reply has no 'choices' list, "
            R"(Original response: {"headers":{"Authorization":"Bearer ***"}})");
}

TEST_F(ChatGatewayTest, HtmlPageIsCutAt200Characters) {
  // 10 characters a block, each character three bytes in UTF-8 but one code point.
  std::string page = "<html>";
  while (page.size() < 2000) page += "页面内容页面内容页面";
  FakeAiService svc;
  svc.reply_chat(FakeAiService::html(page));
  ChatGateway gateway("k", svc.url());
  const std::string expected_cut = "<html>" + [] {
    std::string s;
    for (int i = 0; i < 19; ++i) s += "页面内容页面内容页面";
    return s + "页面内容";
  }();
  EXPECT_EQ(error_text([&] {
              gateway.chat_completion({{"user", "x"}});
            }),
            "API call failed: Failed to parse API response: the reply is not valid JSON (parse "
            "error at line 1, column 1: syntax error while parsing value - invalid literal; last "
            "read: '<'), Original response: " +
                expected_cut);
}

TEST_F(ChatGatewayTest, ServiceErrorsAndTimeOutsBecomeApiCallFailed) {
  FakeAiService svc;
  svc.reply_chat(FakeAiService::error(401, "Invalid API key"));
  svc.reply_chat(FakeAiService::slow(FakeAiService::chat("too late")));
  // Any key is masked in error texts, however short: this one is found in none of them.
  ChatGateway gateway("sk-9", svc.url());
  EXPECT_EQ(error_text([&] {
              gateway.chat_completion({{"user", "x"}});
            }),
            "API call failed: HTTP status 401: Invalid API key");
  EXPECT_EQ(ChatGateway::kChatTimeLimit, 30s);
  gateway.chat_time_limit = 300ms;
  EXPECT_EQ(error_text([&] {
              gateway.chat_completion({{"user", "x"}});
            }),
            "API call failed: Request timed out: no complete reply within 0.3 seconds");
}

TEST_F(ChatGatewayTest, RepliesPastTheSizeBoundStopWithOneLocalisedLine) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  FakeAiService svc;
  ChatGateway gateway("k", svc.url(), "m");
  // Just past the bound, chunked and with the length announced; then a deep document.
  svc.reply_chat(FakeAiService::streamed("", ' ', 16 * kMiB + 1));
  svc.reply_models(FakeAiService::streamed("", ' ', 16 * kMiB + 1, true));
  EXPECT_EQ(error_text([&] {
              gateway.chat_completion({{"user", "x"}});
            }),
            "API call failed: The reply is larger than 16 MiB; its transfer was stopped");
  EXPECT_EQ(error_text([&] { gateway.get_models(); }),
            "Failed to get model list: The reply is larger than 16 MiB; its transfer was stopped");
  lingua::set_language("zh");
  svc.reply_chat(FakeAiService::streamed("", ' ', 20 * kMiB));
  EXPECT_EQ(error_text([&] {
              gateway.chat_completion({{"user", "x"}});
            }),
            "API调用失败: 回复超过 16 MiB，已停止接收");
  lingua::set_language("en");
  // A reply of exactly the bound is read; nested past the JSON bound, it is no JSON.
  svc.reply_chat(FakeAiService::streamed("", ' ', 16 * kMiB));
  EXPECT_TRUE(error_text([&] {
                gateway.chat_completion({{"user", "x"}});
              })
                  .starts_with("API call failed: Failed to parse API response: the reply is not "
                               "valid JSON (parse error at line 1, column 16777217: syntax error "
                               "while parsing value - unexpected end of input"));
  svc.reply_chat(FakeReply{.body = std::string(100000, '[') + std::string(100000, ']')});
  EXPECT_TRUE(error_text([&] {
                gateway.chat_completion({{"user", "x"}});
              })
                  .starts_with("API call failed: Failed to parse API response: the reply is not "
                               "valid JSON (JSON nested deeper than 512 levels), Original "
                               "response: [[[["));
}

TEST_F(ChatGatewayTest, CtrlCDuringARequestPassesThroughUnwrapped) {
  platform::install_interrupt_handler();
  FakeAiService svc;
  FakeReply reply = FakeAiService::slow(FakeAiService::chat("never seen"));
  reply.on_receive = [] { ::raise(SIGINT); };
  svc.reply_chat(reply);
  svc.reply_models(reply);
  ChatGateway gateway("k", svc.url());
  EXPECT_THROW(gateway.chat_completion({{"user", "x"}}), Interrupted);
  EXPECT_THROW(gateway.get_models(), Interrupted);
  signal(SIGINT, SIG_DFL);
}

TEST_F(ChatGatewayTest, StreamReturnsTheRawBody) {
  FakeAiService svc;
  const std::string stream = "data: {\"choices\":[]}\n\ndata: [DONE]\n\n";
  svc.reply_chat(FakeReply{.body = stream, .content_type = "text/event-stream"});
  ChatGateway gateway("k", svc.url(), "m");
  EXPECT_EQ(gateway.chat_completion_stream({{"user", "x"}}), stream);
  EXPECT_EQ(svc.requests().at(0).json()["stream"], true);
}

TEST_F(ChatGatewayTest, ModelListConvertsEveryEntryOrFailsWhole) {
  FakeAiService svc;
  svc.reply_models(FakeAiService::models({"a", "b", "c"}));
  svc.reply_models(
      FakeAiService::json({{"data", {{{"id", "a"}, {"object", "model"}, {"created", 1}}}}}));
  svc.reply_models(FakeAiService::error(500, "down"));
  ChatGateway gateway("k", svc.url());
  const nlohmann::ordered_json models = gateway.get_models();
  EXPECT_EQ(models.dump(),
            R"([{"id":"a","object":"model","created":1700000000,"owned_by":"fake"},)"
            R"({"id":"b","object":"model","created":1700000000,"owned_by":"fake"},)"
            R"({"id":"c","object":"model","created":1700000000,"owned_by":"fake"}])");
  EXPECT_EQ(error_text([&] { gateway.get_models(); }),
            "Failed to get model list: a model entry has no 'owned_by'");
  EXPECT_EQ(error_text([&] { gateway.get_models(); }),
            "Failed to get model list: HTTP status 500: down");
  const auto request = svc.requests().at(0);
  EXPECT_EQ(request.method, "GET");
  EXPECT_EQ(request.path, "/v1/models");
  EXPECT_EQ(request.header("Authorization"), "Bearer k");
}

// Model ids that are numbers are shown as text; a list that is no JSON says why.
TEST_F(ChatGatewayTest, ModelListTakesNumericIdsAsTextAndSaysWhatIsWrongWithItsJson) {
  FakeAiService svc;
  svc.reply_models(FakeAiService::json(
      {{"data", {{{"id", 5}, {"object", "model"}, {"created", 1}, {"owned_by", "o"}}}}}));
  svc.reply_models(FakeReply{.body = R"({"data": [], "n": 1e400})"});
  svc.reply_models(FakeReply{.body = std::string(600, '[') + std::string(600, ']')});
  svc.reply_models(FakeReply{.body = R"({"data": [{"id": "\ud800"}]})"});
  ChatGateway gateway("k", svc.url());
  const auto models = gateway.get_models();
  ASSERT_EQ(models.size(), 1u);
  EXPECT_EQ(models[0].id, "5");
  EXPECT_EQ(error_text([&] { gateway.get_models(); }),
            "Failed to get model list: the reply is not valid JSON (number overflow parsing "
            "'1e400')");
  EXPECT_EQ(error_text([&] { gateway.get_models(); }),
            "Failed to get model list: the reply is not valid JSON (JSON nested deeper than 512 "
            "levels)");
  EXPECT_NE(error_text([&] { gateway.get_models(); })
                .find("the reply is not valid JSON (parse error at line 1, column 25: syntax error "
                      "while parsing value - invalid string: surrogate U+D800..U+DBFF"),
            std::string::npos);
}

TEST_F(ChatGatewayTest, FirstChoiceContent) {
  ChatCompletionResult result;
  EXPECT_EQ(first_choice_content(result), std::nullopt);
  result.choices.push_back({0, {"assistant", std::nullopt}, std::nullopt});
  EXPECT_EQ(first_choice_content(result), "");
  result.choices.front().message.content = "text";
  result.choices.push_back({1, {"assistant", "second"}, "stop"});
  EXPECT_EQ(first_choice_content(result), "text");
}

TEST_F(ChatGatewayTest, DemoListsModelsAndAnswers) {
  FakeAiService svc;
  svc.reply_models(FakeAiService::models({"m1", "m2", "m3", "m4", "m5", "m6"}));
  svc.reply_chat(FakeAiService::chat("I am a fake."));
  const auto r = testing::run_zerv(
      {.args = {"demo", "chat"}, .env = {{"AI_API_KEY", "sk-demo"}, {"AI_API_URL", svc.url()}}});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "Available models:\n- m1\n- m2\n- m3\n- m4\n- m5\nAPI response: I am a fake.\n");
  const auto requests = svc.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[1].json()["messages"].dump(),
            R"([{"role":"user","content":"Hello, please introduce yourself"}])");
  EXPECT_EQ(requests[1].json()["model"], "gpt-3.5-turbo");
}

// The service's text reaches the terminal with its escape codes made visible: no reply can
// retitle the window or clear the screen.
TEST_F(ChatGatewayTest, DemoShowsNoRawEscapeFromTheService) {
  FakeAiService svc;
  svc.reply_models(FakeAiService::models({"m1\x1b[2J", "m2"}));
  svc.reply_chat(FakeAiService::chat("\x1b]0;PWNED\x07\x1b[2JHello\r\nthere"));
  svc.reply_models(FakeAiService::models({"m1"}));
  svc.reply_chat(FakeAiService::error(500, "\x1b[31mred alert\x1b[0m"));
  const std::vector<std::pair<std::string, std::optional<std::string>>> env{
      {"AI_API_KEY", "sk-demo"}, {"AI_API_URL", svc.url()}};
  const auto answered = testing::run_zerv({.args = {"demo", "chat"}, .env = env});
  EXPECT_EQ(answered.exit_code, 0);
  EXPECT_EQ(answered.out,
            "Available models:\n- m1\\x1b[2J\n- m2\n"
            "API response: \\x1b]0;PWNED\\x07\\x1b[2JHello\nthere\n");
  const auto failed = testing::run_zerv({.args = {"demo", "chat"}, .env = env});
  EXPECT_EQ(failed.exit_code, 1);
  EXPECT_EQ(failed.out,
            "Available models:\n- m1\n"
            "Error: API call failed: HTTP status 500: \\x1b[31mred alert\\x1b[0m\n");
}

TEST_F(ChatGatewayTest, DemoPrintsOnlyTheErrorLineWhenSomethingFails) {
  FakeAiService svc;
  svc.reply_chat(FakeAiService::error(503, "overloaded"));
  struct Case {
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string out;
  };
  const Case cases[] = {
      {{}, std::string("Error: ") + kKeyMessage + "\n"},
      {{{"ZERV_LANG", "ZH-CN"}},
       "错误: 未设置API密钥，请设置AI_API_KEY环境变量或提供api_key参数\n"},
      {{{"ZERV_LANG", "zh_cn"}}, std::string("Error: ") + kKeyMessage + "\n"},
      {{{"AI_API_KEY", "sk-demo-key"}, {"AI_API_URL", svc.url()}},
       "Available models:\n- fake-model-1\n- fake-model-2\n"
       "Error: API call failed: HTTP status 503: overloaded\n"},
  };
  for (const auto& c : cases) {
    const auto r = testing::run_zerv({.args = {"demo", "chat"}, .env = c.env});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, c.out);
  }
}

// A refused setting from the environment or from the settings file ends the command with its
// one error line before anything reaches the service.
TEST_F(ChatGatewayTest, DemoRefusesBadSettingsBeforeAnyRequest) {
  FakeAiService svc;
  testing::TempDir home;
  struct Case {
    std::vector<std::pair<std::string, std::optional<std::string>>> env;
    std::string settings_file;  // written to the home directory's settings file when set
    std::string line;
  };
  const std::string good = "AI_API_KEY=sk-good\nAI_API_URL=" + svc.url() + "\n";
  const Case cases[] = {
      {{{"AI_API_KEY", "sk-\xc2\x85"}, {"AI_API_URL", svc.url()}},
       "",
       std::string("The setting AI_API_KEY cannot be used: ") + kControl},
      {{{"AI_API_KEY", "sk-\xff"}, {"AI_API_URL", svc.url()}},
       "",
       std::string("The setting AI_API_KEY cannot be used: ") + kNotUtf8},
      {{{"AI_API_KEY", "sk-demo-key"}, {"AI_API_URL", svc.url() + "\x1b"}},
       "",
       "The setting AI_API_URL=" + svc.url() + "\\x1b cannot be used: " + kControl},
      {{{"AI_MODEL", "   "}},
       good,
       std::string("The setting AI_MODEL=    cannot be used: ") + kBlank},
      {{},
       "AI_API_KEY=sk-\xc2\x9b\nAI_API_URL=" + svc.url() + "\n",
       std::string("The setting AI_API_KEY cannot be used: ") + kControl},
      {{},
       "AI_API_KEY=sk-demo-key\nAI_API_URL=" + svc.url().substr(7) + "\n",
       "The setting AI_API_URL=" + svc.url().substr(7) + " cannot be used: " + kNoHttpHost},
      {{},
       "AI_API_KEY=sk-demo-key\nAI_API_URL=http://\n",
       std::string("The setting AI_API_URL=http:// cannot be used: ") + kNoHttpHost},
      {{},
       good + "AI_MODEL=\x1b[2J\n",
       std::string("The setting AI_MODEL=\\x1b[2J cannot be used: ") + kControl},
  };
  for (const auto& c : cases) {
    auto env = c.env;
    env.emplace_back("HOME", home.path().string());
    std::filesystem::remove_all(home.path() / ".config");
    if (!c.settings_file.empty()) home.write(".config/zerv/config", c.settings_file);
    const auto r = testing::run_zerv({.args = {"demo", "chat"}, .env = env});
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "Error: " + c.line + "\n");
    EXPECT_EQ(r.err, "");
  }
  EXPECT_TRUE(svc.requests().empty());
}

}  // namespace
}  // namespace zerv::chat_gateway
