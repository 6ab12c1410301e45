// Requests to this computer never go through a proxy named in the environment; requests to
// other hosts still do. The "proxy" is a listener on 127.0.0.1 that counts connections, so
// nothing here connects outside loopback: a proxied request names its host to the proxy
// and never resolves it.
#include <gtest/gtest.h>

#include <list>

#include "platform/ai_client.h"
#include "support/counting_listener.h"
#include "support/error_text.h"
#include "support/fake_ai_service.h"
#include "support/fixtures.h"
#include "support/loopback_http.h"

namespace zerv::platform {
namespace {

using namespace std::chrono_literals;
using testing::FakeAiService;
using testing::ScopedEnv;

class Proxy : public ::testing::Test {
 protected:
  Proxy() {
    for (const char* name :
         {"http_proxy", "HTTPS_PROXY", "https_proxy", "ALL_PROXY", "all_proxy"}) {
      env_.emplace_back(name, proxy_.url());
    }
    for (const char* name : {"NO_PROXY", "no_proxy"}) env_.emplace_back(name, std::nullopt);
  }

  testing::CountingListener proxy_;
  std::list<ScopedEnv> env_;
};

// "localhost" reaches the servers on 127.0.0.1.
std::string on_localhost(const std::string& url) {
  const std::string ip = "127.0.0.1";
  return std::string(url).replace(url.find(ip), ip.size(), "localhost");
}

TEST_F(Proxy, DocumentsFromThisComputerAreFetchedDirectly) {
  const auto routes = [](httplib::Server& s) {
    s.Get("/doc", [](const httplib::Request&, httplib::Response& res) {
      res.set_content("{}", "application/json");
    });
  };
  testing::LoopbackHttp first(routes), second(routes, "127.0.0.2");
  for (const std::string& url :
       {second.url("/doc"), on_localhost(first.url("/doc")), first.url("/doc")}) {
    EXPECT_EQ(http_get(url, 5s), "{}") << url;
  }
  EXPECT_EQ(proxy_.connections(), 0);
}

TEST_F(Proxy, EveryRequestKindToThisComputerGoesDirectly) {
  FakeAiService first, second("127.0.0.2");
  for (const std::string& base : {second.url(), on_localhost(first.url())}) {
    AiClient client("sk-proxy-test-key", base);
    EXPECT_NE(client.chat_completions({{"model", "m"}}, 5s).find("chat.completion"),
              std::string::npos)
        << base;
    EXPECT_NE(client.list_models(5s).find("fake-model-1"), std::string::npos) << base;
    EXPECT_NE(client.embeddings({{"model", "m"}, {"input", "x"}}, 5s).find("embedding"),
              std::string::npos)
        << base;
  }
  EXPECT_EQ(first.requests().size() + second.requests().size(), 6u);
  EXPECT_EQ(proxy_.connections(), 0);
}

// The service on 127.0.0.1 under every other name that libcurl connects to this computer
// for: the address decides, not its spelling.
TEST_F(Proxy, EverySpellingOfThisComputerGoesDirectly) {
  FakeAiService service;
  const std::string url = service.url();
  const std::string ip = "127.0.0.1";
  for (const char* host : {"[::ffff:127.0.0.1]", "[::ffff:7f00:1]", "foo.localhost",
                           "a.b.LocalHost", "0.0.0.0", "0", "127.1"}) {
    const std::string base = std::string(url).replace(url.find(ip), ip.size(), host);
    AiClient client("sk-proxy-test-key", base);
    EXPECT_NE(client.list_models(5s).find("fake-model-1"), std::string::npos) << base;
  }
  EXPECT_EQ(service.requests().size(), 7u);
  EXPECT_EQ(proxy_.connections(), 0);
}

// A loopback name written with the root's trailing dot, plainly or percent-encoded, is
// loopback too: the request (and the key) never goes to the proxy. Whether the name then
// resolves is the system's affair; this one may not know "localhost.".
TEST_F(Proxy, LoopbackNamesWithATrailingDotNeverGoThroughTheProxy) {
  FakeAiService service;
  const std::string url = service.url();
  const std::string ip = "127.0.0.1";
  for (const char* host : {"localhost.", "LocalHost.", "127.0.0.1.", "127.0.0.1%2e", "127.0.0.1%2E",
                           "foo.localhost.", "[::1]."}) {
    const std::string base = std::string(url).replace(url.find(ip), ip.size(), host);
    AiClient client("sk-proxy-test-key", base);
    try {
      client.list_models(5s);
    } catch (const AiServiceError& error) {
      // Not sent anywhere else: a lookup or connection failure, never a refusal of http.
      EXPECT_NE(std::string(error.what()).find("Connection error"), std::string::npos)
          << base << ": " << error.what();
    }
  }
  EXPECT_EQ(proxy_.connections(), 0);
}

TEST_F(Proxy, OtherHostsStillGoThroughTheEnvironmentsProxy) {
  AiClient client("sk-proxy-test-key", "http://service.invalid/v1");
  EXPECT_THROW(client.list_models(5s), AiServiceError);
  EXPECT_THROW(http_get("https://documents.invalid/doc", 5s), HttpError);
  EXPECT_EQ(proxy_.connections(), 2);
}

}  // namespace
}  // namespace zerv::platform
