/*
 * Tests http_get against a loopback server and check_document_address against URL text alone. The
 * server counts every request it sees, so each test can show how many requests a fetch made,
 * including none when an address is refused before connecting. error_text turns a call into the
 * message it threw, and the accepted cases expect kAccepted.
 */
#include <gtest/gtest.h>

#include <atomic>

#include "platform/ai_client.h"
#include "support/error_text.h"
#include "support/loopback_http.h"

namespace zerv::platform {
namespace {

using namespace std::chrono_literals;
using testing::error_text;

// These are the exact texts compared with error_text, so any change to the messages must be made
// here too.
constexpr const char* kRefusedAddress =
    "Refused address: documents are fetched over https only (plain http only from localhost)";
constexpr const char* kRefusedRedirect = "Refused a redirect to an address that is not https";
constexpr const char* kAccepted = "<no error>";

// /doc, a 5000-byte /big, /moved (to /doc on the same loopback server), /loop (to itself)
// and /away?to=ADDRESS (to ADDRESS); counts the requests it answers.
class Server {
 public:
  std::string url(std::string_view path) const { return http_.url(path); }
  int requests() const { return requests_; }

 private:
  // The counter is atomic because server handlers may run on threads other than the test's.
  std::atomic<int> requests_ = 0;
  // requests_ is declared before http_, so it is initialised before the server exists and can take
  // any request.
  testing::LoopbackHttp http_{[this](httplib::Server& s) {
    // A pre-routing handler sees every request, including ones with no route such as /missing.
    // Returning Unhandled lets normal routing go on.
    s.set_pre_routing_handler([this](const httplib::Request&, httplib::Response&) {
      ++requests_;
      return httplib::Server::HandlerResponse::Unhandled;
    });
    s.Get("/doc", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"ok": true})", "application/json");
    });
    s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(5000, 'x'), "text/plain");
    });
    // This redirect is relative, so the client resolves it against the same loopback server.
    s.Get("/moved",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/doc"); });
    s.Get("/loop",
          [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop"); });
    s.Get("/away", [](const httplib::Request& req, httplib::Response& res) {
      // The Location header comes from the "to" query parameter, so a test can redirect to any
      // address.
      res.set_redirect(req.get_param_value("to"));
    });
  }};
};

TEST(HttpGet, ReturnsTheBodyOfASuccessfulReply) {
  Server server;
  EXPECT_EQ(http_get(server.url("/doc"), 5s), R"({"ok": true})");
  EXPECT_EQ(http_get(server.url("/big"), 5s, 5000).size(), 5000u);
  // A redirect from plain http on this computer to plain http on this computer.
  EXPECT_EQ(http_get(server.url("/moved"), 5s), R"({"ok": true})");
  // Four requests: /doc, /big, /moved and the /doc it redirects to.
  EXPECT_EQ(server.requests(), 4);
}

TEST(HttpGet, RefusesWhatItShouldNotFetch) {
  Server server;
  EXPECT_EQ(error_text([&] { http_get(server.url("/missing"), 5s); }), "HTTP status 404");
  EXPECT_EQ(error_text([&] { http_get(server.url("/big"), 5s, 4999); }),
            "The reply is larger than 4999 bytes");
  EXPECT_EQ(error_text([&] { http_get(server.url("/loop"), 5s); }),
            "Too many redirects (more than 5)");
  EXPECT_EQ(error_text([] { http_get("file:///etc/hostname", 5s); }), kRefusedAddress);
  EXPECT_THROW(http_get(server.url("/doc\n"), 5s), HttpError);
  // Eight requests: /missing and /big make one each, and /loop makes six (the first plus five
  // followed redirects) before the sixth redirect is refused. The file: address and the one with a
  // newline never reach the server.
  EXPECT_EQ(server.requests(), 2 + 6);
}

// The hosts here, were they ever connected to, would still be this machine: "0.0.0.0" and
// "[::]" are not loopback addresses but reach the local host. The server's count shows that
// nothing connected.
TEST(HttpGet, PlainHttpToAnotherHostIsRefusedBeforeConnecting) {
  Server server;
  const std::string port = server.url("").substr(std::string("http://127.0.0.1:").size());
  for (const std::string host : {"0.0.0.0", "[::]"}) {
    const std::string elsewhere = "http://" + host + ":" + port + "/doc";
    EXPECT_EQ(error_text([&] { http_get(elsewhere, 5s); }), kRefusedAddress) << elsewhere;
    EXPECT_EQ(server.requests(), 0);
  }
  // A redirect there is refused after the one request that was redirected.
  const std::string away = server.url("/away?to=http://0.0.0.0:" + port + "/doc");
  // The /away request itself is counted, which is why the count below is 1 rather than 0.
  EXPECT_EQ(error_text([&] { http_get(away, 5s); }), kRefusedRedirect);
  EXPECT_EQ(server.requests(), 1);
  // A redirect to a file: address gives kRefusedRedirect, not kRefusedAddress, because it arrives
  // as a redirect.
  EXPECT_EQ(error_text([&] { http_get(server.url("/away?to=file:///etc/hostname"), 5s); }),
            kRefusedRedirect);
}

TEST(DocumentAddress, HttpsEverywhereAndPlainHttpOnlyOnThisComputer) {
  struct Case {
    std::string url;
    std::optional<std::string> from;  // the address that redirected, if any
    std::string error;                // kAccepted or the reason
  };
  const Case cases[] = {
      {"https://documents.example/zerv-config.json", std::nullopt, kAccepted},
      {"HTTPS://documents.example/zerv-config.json", std::nullopt, kAccepted},
      {"http://127.0.0.1:8080/zerv-config.json", std::nullopt, kAccepted},
      {"http://127.200.3.4/zerv-config.json", std::nullopt, kAccepted},
      {"http://localhost:8080/zerv-config.json", std::nullopt, kAccepted},
      {"http://LocalHost/zerv-config.json", std::nullopt, kAccepted},
      {"http://[::1]:8080/zerv-config.json", std::nullopt, kAccepted},
      {"http://documents.example/zerv-config.json", std::nullopt, kRefusedAddress},
      {"http://10.0.0.1/zerv-config.json", std::nullopt, kRefusedAddress},
      {"http://0.0.0.0/zerv-config.json", std::nullopt, kRefusedAddress},
      {"http://127.0.0.1.documents.example/", std::nullopt, kRefusedAddress},
      {"http://localhost.documents.example/", std::nullopt, kRefusedAddress},
      {"http://127.0.0.1@documents.example/", std::nullopt, kRefusedAddress},
      {"http://[::ffff:10.0.0.1]/", std::nullopt, kRefusedAddress},
      {"ftp://127.0.0.1/zerv-config.json", std::nullopt, kRefusedAddress},
      {"file:///etc/passwd", std::nullopt, kRefusedAddress},
      {"documents.example/zerv-config.json", std::nullopt, kRefusedAddress},
      {"", std::nullopt, kRefusedAddress},
      // Redirects: https to anything https; plain http only from plain http on this computer.
      {"https://mirror.example/c.json", "https://documents.example/c.json", kAccepted},
      {"https://mirror.example/c.json", "http://127.0.0.1:8080/c.json", kAccepted},
      {"http://127.0.0.1:8080/c.json", "http://localhost:8080/old.json", kAccepted},
      {"http://127.0.0.1:8080/c.json", "https://documents.example/c.json", kRefusedRedirect},
      {"http://mirror.example/c.json", "https://documents.example/c.json", kRefusedRedirect},
      {"http://mirror.example/c.json", "http://127.0.0.1:8080/c.json", kRefusedRedirect},
      {"file:///etc/passwd", "https://documents.example/c.json", kRefusedRedirect},
  };
  for (const auto& c : cases) {
    const std::string message =
        error_text([&] { check_document_address(c.url, c.from ? &*c.from : nullptr); });
    EXPECT_EQ(message, c.error) << c.url << " from " << c.from.value_or("-");
  }
}

}  // namespace
}  // namespace zerv::platform
