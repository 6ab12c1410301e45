/*
 * Tests AiClient against a FakeAiService that records every request it gets and answers each
 * operation from replies queued with reply_chat, reply_models and reply_embeddings, taken in the
 * order they were queued. Each test builds a client from a key, a base URL and optional default
 * headers, then calls chat_completions, list_models or embeddings with a time limit. It then
 * checks either the recorded requests from svc.requests() or the message that error_text catches
 * from the thrown error. The checks cover request paths and headers, reply size bounds, key
 * masking in error texts, checks that run before any connection, and timeouts and interrupts.
 */
#include "platform/ai_client.h"

#include <gtest/gtest.h>
#include <signal.h>

#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/text.h"
#include "support/error_text.h"
#include "support/fake_ai_service.h"
#include "support/fixtures.h"

namespace zerv::platform {
namespace {

using namespace std::chrono_literals;
using testing::error_text;
using testing::FakeAiService;
using testing::FakeReply;

// The key every client here is built with; the failure tests check that it never appears in an
// error text.
constexpr const char* kKey = "sk-test-secret-123";

TEST(AiClient, SendsTheThreeOperationsUnderTheBaseUrlWithOrWithoutSlash) {
  FakeAiService svc;
  // The same three calls are made once with a bare base URL and once with a trailing slash, so
  // both passes must record identical paths.
  for (const std::string& base : {svc.url(), svc.url() + "/"}) {
    AiClient client(kKey, base, {{"User-Agent", "t/1"}, {"Accept", "application/json"}});
    const nlohmann::ordered_json body{{"model", "m"}, {"input", "x"}};
    EXPECT_NE(client.chat_completions({{"model", "m"}}, 5s).find("chat.completion"),
              std::string::npos);
    EXPECT_NE(client.list_models(5s).find("fake-model-1"), std::string::npos);
    EXPECT_NE(client.embeddings(body, 5s).find("embedding"), std::string::npos);
  }
  const auto requests = svc.requests();
  ASSERT_EQ(requests.size(), 6u);
  // Steps by three because each pass of the loop above sent chat, models and embeddings in that
  // order; i is 0 and then 3.
  for (std::size_t i = 0; i < 6; i += 3) {
    EXPECT_EQ(requests[i].method, "POST");
    EXPECT_EQ(requests[i].path, "/v1/chat/completions");
    EXPECT_EQ(requests[i + 1].method, "GET");
    EXPECT_EQ(requests[i + 1].path, "/v1/models");
    EXPECT_EQ(requests[i + 2].path, "/v1/embeddings");
    // ordered_json keeps "model" before "input" and the body is sent compact, so the recorded
    // bytes can be compared exactly.
    EXPECT_EQ(requests[i + 2].body, R"({"model":"m","input":"x"})");
  }
}

// Default headers go out in the order given, and Authorization comes after all of them.
TEST(AiClient, SendsDefaultHeadersInOrderThenTheBearerKey) {
  FakeAiService svc;
  AiClient client(kKey, svc.url(), {{"X-First", "1"}, {"X-Second", "2"}, {"X-Third", "3"}});
  client.list_models(5s);
  const auto request = svc.requests().at(0);
  std::vector<std::string> ours;
  for (const auto& name : request.header_names()) {
    if (name.starts_with("X-") || name == "Authorization") ours.push_back(name);
  }
  EXPECT_EQ(ours, (std::vector<std::string>{"X-First", "X-Second", "X-Third", "Authorization"}));
  // The lowercase lookup passes only if header() matches names without regard to case.
  EXPECT_EQ(request.header("authorization"), std::string("Bearer ") + kKey);
}

TEST(AiClient, ReplyBoundsFollowTheOperationAndTheBatch) {
  constexpr std::size_t kMiB = std::size_t{1} << 20;
  FakeAiService svc;
  AiClient client(kKey, svc.url());
  const nlohmann::ordered_json three{{"model", "m"}, {"input", {"a", "b", "c"}}};
  const nlohmann::ordered_json one{{"model", "m"}, {"input", "a"}};
  // Embeddings may bring 1 MiB for each input on top of the chat bound.
  svc.reply_embeddings(FakeAiService::streamed("", ' ', 18 * kMiB));
  EXPECT_EQ(client.embeddings(three, 30s).size(), 18 * kMiB);
  svc.reply_embeddings(FakeAiService::streamed("", ' ', 18 * kMiB));
  try {
    // One input gives 16 + 1 = 17 MiB, which is 17825792 bytes, so the same 18 MiB reply is
    // refused with that limit in the message.
    client.embeddings(one, 30s);
    ADD_FAILURE() << "accepted";
  } catch (const ReplyTooLarge& error) {
    EXPECT_EQ(error.limit(), 17 * kMiB);
    EXPECT_STREQ(error.what(), "The reply is larger than 17825792 bytes");
  }
  // One byte over the 16 MiB chat bound is refused, while exactly 16 MiB below is accepted, so the
  // bound is inclusive.
  svc.reply_chat(FakeAiService::streamed("", ' ', 16 * kMiB + 1));
  EXPECT_THROW(client.chat_completions({{"model", "m"}}, 30s), ReplyTooLarge);
  svc.reply_chat(FakeAiService::streamed("", ' ', 16 * kMiB));
  EXPECT_EQ(client.chat_completions({{"model", "m"}}, 30s).size(), 16 * kMiB);
}

// The headers named Content-Type of a request, as "name: value", in the order sent.
std::vector<std::string> content_types(const testing::RecordedRequest& request) {
  std::vector<std::string> found;
  for (const auto& [name, value] : request.headers) {
    // Matching ignores case, but the name is kept as sent so the tests can check its spelling.
    if (to_lower(name) == "content-type") found.push_back(name + ": " + value);
  }
  return found;
}

TEST(AiClient, EveryBodyIsSentAsJsonWhateverTheDefaultHeadersSay) {
  FakeAiService svc;
  AiClient plain(kKey, svc.url(), {{"X-First", "1"}});
  AiClient typed(kKey, svc.url(),
                 {{"X-First", "1"}, {"content-type", "text/plain"}, {"X-Last", "2"}});
  const nlohmann::ordered_json body{{"model", "m"}, {"input", "x"}};
  plain.chat_completions(body, 5s);
  plain.embeddings(body, 5s);
  plain.list_models(5s);
  typed.chat_completions(body, 5s);
  typed.embeddings(body, 5s);
  typed.list_models(5s);
  const auto requests = svc.requests();
  ASSERT_EQ(requests.size(), 6u);
  const auto ours = [](const testing::RecordedRequest& request) {
    std::vector<std::string> names;
    for (const auto& name : request.header_names()) {
      if (name.starts_with("X-") || to_lower(name) == "content-type" || name == "Authorization") {
        names.push_back(name);
      }
    }
    return names;
  };
  using Names = std::vector<std::string>;
  // Requests 0 and 1 are the plain client's POSTs: Content-Type is added after the default headers
  // and before Authorization.
  for (const std::size_t post : {0u, 1u}) {
    EXPECT_EQ(content_types(requests[post]), Names{"Content-Type: application/json"});
    EXPECT_EQ(ours(requests[post]), (Names{"X-First", "Content-Type", "Authorization"}));
  }
  EXPECT_EQ(content_types(requests[2]), Names{});  // a GET has no body to type
  // Requests 3 and 4: the typed client's own "content-type" header keeps its spelling and place
  // but carries application/json, with no second Content-Type added.
  for (const std::size_t post : {3u, 4u}) {
    EXPECT_EQ(content_types(requests[post]), Names{"content-type: application/json"});
    EXPECT_EQ(ours(requests[post]), (Names{"X-First", "content-type", "X-Last", "Authorization"}));
  }
  // The GET sends the default text/plain unchanged, because only bodies are forced to JSON.
  EXPECT_EQ(content_types(requests[5]), Names{"content-type: text/plain"});
}

TEST(AiClient, FailuresNameTheCauseAndNeverTheKey) {
  FakeAiService svc;
  AiClient client(kKey, svc.url());
  // The 401 body echoes the key, which must come back as ***. The four models replies are served
  // to the four list_models calls below in this order.
  svc.reply_models(FakeAiService::error(401, std::string("Incorrect API key provided: ") + kKey));
  FakeReply page = FakeAiService::html("  <html><body>Bad gateway</body></html>\n");
  page.status = 502;
  svc.reply_models(page);
  FakeReply long_page = FakeAiService::html(
      "<!DOCTYPE HTML>\r\n<html>\n    <head>\n\t<title>Error</title>\n    </head>\n"
      "<body>\n  <p>Error\u3000code: 404</p>\n</body>\n</html>\n");
  long_page.status = 404;
  svc.reply_models(long_page);
  // An empty body gives just "HTTP status 500" with no colon.
  svc.reply_models(FakeReply{.status = 500, .body = ""});
  svc.reply_chat(FakeAiService::error(429, "Rate limit reached"));
  EXPECT_EQ(error_text([&] { client.list_models(5s); }),
            "HTTP status 401: Incorrect API key provided: ***");
  EXPECT_EQ(error_text([&] { client.list_models(5s); }),
            "HTTP status 502: <html><body>Bad gateway</body></html>");
  // A page that is no JSON error is shown on one line.
  EXPECT_EQ(error_text([&] { client.list_models(5s); }),
            "HTTP status 404: <!DOCTYPE HTML> <html> <head> <title>Error</title> </head> <body> "
            "<p>Error code: 404</p> </body> </html>");
  EXPECT_EQ(error_text([&] { client.list_models(5s); }), "HTTP status 500");
  EXPECT_EQ(error_text([&] { client.chat_completions({}, 5s); }),
            "HTTP status 429: Rate limit reached");
}

// The key is masked before the body is squeezed onto one line or cut to 200 characters, in
// every form it is echoed in; control characters from the body are shown as escapes.
TEST(AiClient, ErrorTextsMaskTheKeyBeforeCuttingAndShowNoControlCharacters) {
  FakeAiService svc;
  // 300 characters, longer than the 200-character cut, so masking after the cut would leave part
  // of the key in the text.
  const std::string long_key = "sk-" + std::string(297, 'L');
  struct Case {
    std::string key;
    std::string body;
    std::string content_type;
    std::string expected;  // after "HTTP status 401: "
  };
  const Case cases[] = {
      {"sk-TESTKEY-0123456789", std::string(190, 'x') + " sk-TESTKEY-0123456789", "text/plain",
       std::string(190, 'x') + " ***"},
      {"sk-TESTKEY-0123456789", std::string(185, 'y') + " sk-TESTKEY-0123456789 and more",
       "text/plain", std::string(185, 'y') + " *** and more"},
      {"sk-aaaa  bbbb  cccc-5555", "denied:\n  sk-aaaa  bbbb  cccc-5555\n", "text/plain",
       "denied: ***"},
      {"sk-aaaa  bbbb  cccc-5555", R"({"message": "sk-aaaa  bbbb  cccc-5555 is wrong"})",
       "application/json", "*** is wrong"},
      {R"(sk-back\slash-9)", R"(echo: {"key": "sk-back\\slash-9"})", "text/plain",
       R"(echo: {"key": "***"})"},
      {R"(sk-back\slash-9)",
       R"({"error": {"message": "key sk-back\\slash-9 \"sk-back\\\\slash-9\""}})",
       "application/json", R"(key *** "***")"},
      {long_key, "<html>\n<body>Invalid key " + long_key + "</body>\n</html>", "text/html",
       "<html> <body>Invalid key ***</body> </html>"},
      {"k7", R"({"error": "bad key k7"})", "application/json", "bad key ***"},
      {"sk-esc-key", "\x1b]0;PWNED\x07\x1b[2J denied", "text/plain",
       "\\x1b]0;PWNED\\x07\\x1b[2J denied"},
      {"sk-esc-key", R"({"error": {"message": "line one\r\nline two\u001b[2J"}})",
       "application/json", "line one\\x0aline two\\x1b[2J"},
      // Line breaks of every kind are escaped: the message cannot forge lines of its own.
      {"sk-esc-key",
       R"({"error":{"message":"denied\n✓ Changes committed successfully!\nAPI response: hello"}})",
       "application/json", "denied\\x0a✓ Changes committed successfully!\\x0aAPI response: hello"},
      {"sk-esc-key", R"({"error": "a\rb\u0085c\u2028d\u2029e"})", "application/json",
       "a\\x0db\\u0085c\\u2028d\\u2029e"},
  };
  for (const auto& c : cases) {
    svc.reply_models(FakeReply{.status = 401, .body = c.body, .content_type = c.content_type});
    // A new client for each case, because each case uses its own key.
    AiClient client(c.key, svc.url());
    EXPECT_EQ(error_text([&] { client.list_models(5s); }), "HTTP status 401: " + c.expected)
        << c.body;
  }
}

TEST(AiClient, ConnectionRefusedAndMissingBaseUrl) {
  int port;
  {
    // The service is destroyed at the end of this block, so nothing listens on its port any more.
    FakeAiService gone;
    port = gone.port();
  }
  // Even a connection error, which carries no reply body, must not contain the key.
  AiClient refused(kKey, "http://127.0.0.1:" + std::to_string(port) + "/v1");
  const std::string message = error_text([&] { refused.list_models(5s); });
  EXPECT_TRUE(message.starts_with("Connection error: ")) << message;
  EXPECT_NE(message.find("Connection refused"), std::string::npos) << message;
  EXPECT_EQ(message.find(kKey), std::string::npos);

  // An empty base URL fails with its own message before any scheme check.
  AiClient no_url(kKey, "");
  EXPECT_EQ(error_text([&] { no_url.list_models(5s); }), "No API base URL is set");
}

TEST(AiClient, BaseUrlsOtherThanHttpAreRefusedBeforeSending) {
  FakeAiService svc;
  testing::TempDir dir;
  dir.write("models", "local file content");
  const std::string without_scheme = svc.url().substr(svc.url().find("://") + 3);
  // A file URL, a non-http scheme and a host with no scheme are all refused with the same message.
  for (const std::string& base :
       {"file://" + dir.path().string(), std::string("telnet://127.0.0.1:1"), without_scheme}) {
    AiClient client(kKey, base);
    EXPECT_EQ(error_text([&] { client.list_models(5s); }),
              "The API base URL cannot be used: The API base URL must start with http:// or "
              "https:// and name a host")
        << base;
  }
  EXPECT_TRUE(svc.requests().empty());  // the key never travelled over plain http
  AiClient upper_case(kKey, "HTTP://" + without_scheme);
  EXPECT_NO_THROW(upper_case.list_models(5s));
}

// Keys and addresses that no header or request line may carry are refused before anything
// connects, and the message never holds the key.
TEST(AiClient, UnusableKeysAndAddressesAreRefusedBeforeSending) {
  FakeAiService svc;
  const std::string control =
      "The value contains a control character (such as a line break or an escape)";
  struct Case {
    std::string key, url, error;
  };
  const Case cases[] = {
      {"sk-abc\r\nX-Injected: 1", svc.url(), "The API key cannot be used: " + control},
      {"sk-abc\xc2\x85", svc.url(), "The API key cannot be used: " + control},
      {"sk-abc\x7f", svc.url(), "The API key cannot be used: " + control},
      {"sk-\xff\xfe-abc", svc.url(), "The API key cannot be used: The value is not valid UTF-8"},
      {"   ", svc.url(), "The API key cannot be used: The value is blank"},
      {kKey, svc.url() + "\xc2\x9b", "The API base URL cannot be used: " + control},
      {kKey, svc.url() + "\xff", "The API base URL cannot be used: The value is not valid UTF-8"},
      {kKey, "http:///v1",
       "The API base URL cannot be used: The API base URL must start with http:// or https:// "
       "and name a host"},
  };
  for (const auto& c : cases) {
    AiClient client(c.key, c.url);
    EXPECT_EQ(error_text([&] { client.list_models(5s); }), c.error) << c.key << " " << c.url;
  }
  // Every case failed before connecting, so the fake recorded nothing.
  EXPECT_TRUE(svc.requests().empty());
}

TEST(AiClient, TimeLimitEndsASlowReply) {
  FakeAiService svc;
  // The slow reply never completes in time, so the 200 ms limit ends the wait.
  svc.reply_chat(FakeAiService::slow(FakeAiService::chat("late")));
  AiClient client(kKey, svc.url());
  EXPECT_EQ(error_text([&] { client.chat_completions({}, 200ms); }),
            "Request timed out: no complete reply within 0.2 seconds");
}

TEST(AiClient, CtrlCAbortsARequestWithInterrupted) {
  // The handler must be installed before SIGINT is raised, or the signal would end the test
  // process.
  install_interrupt_handler();
  FakeAiService svc;
  FakeReply reply = FakeAiService::slow(FakeAiService::chat("never seen"));
  // The fake raises SIGINT as soon as the request arrives, while the client is waiting for the
  // reply.
  reply.on_receive = [] { ::raise(SIGINT); };  // the user presses Ctrl-C while we wait
  svc.reply_chat(reply);
  AiClient client(kKey, svc.url());
  EXPECT_THROW(client.chat_completions({}, 30s), Interrupted);
  // The interrupt that was turned into the exception no longer counts as pending afterwards.
  EXPECT_FALSE(interrupt_pending());
  // Restores the default SIGINT action so later tests see the usual behaviour.
  signal(SIGINT, SIG_DFL);
}

}  // namespace
}  // namespace zerv::platform
