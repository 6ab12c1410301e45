#include <gtest/gtest.h>

#include "platform/ai_client.h"
#include "support/error_text.h"
#include "support/loopback_http.h"

namespace zerv::platform {
namespace {

using namespace std::chrono_literals;
using testing::error_text;

// /doc, a 5000-byte /big and /moved, which redirects to /doc over http.
void routes(httplib::Server& s) {
  s.Get("/doc", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(R"({"ok": true})", "application/json");
  });
  s.Get("/big", [](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(5000, 'x'), "text/plain");
  });
  s.Get("/moved",
        [](const httplib::Request&, httplib::Response& res) { res.set_redirect("/doc"); });
}

TEST(HttpGet, ReturnsTheBodyOfASuccessfulReply) {
  testing::LoopbackHttp server(routes);
  EXPECT_EQ(http_get(server.url("/doc"), 5s), R"({"ok": true})");
  EXPECT_EQ(http_get(server.url("/big"), 5s, 5000).size(), 5000u);
}

TEST(HttpGet, RefusesWhatItShouldNotFetch) {
  testing::LoopbackHttp server(routes);
  EXPECT_EQ(error_text([&] { http_get(server.url("/missing"), 5s); }), "HTTP status 404");
  EXPECT_EQ(error_text([&] { http_get(server.url("/big"), 5s, 4999); }),
            "The reply is larger than 4999 bytes");
  // Redirects lead to https addresses only.
  EXPECT_EQ(error_text([&] { http_get(server.url("/moved"), 5s); }),
            "Connection error: Protocol \"http\" not supported or disabled in libcurl");
  EXPECT_EQ(error_text([] { http_get("file:///etc/hostname", 5s); }),
            "Connection error: Protocol \"file\" not supported or disabled in libcurl");
  EXPECT_THROW(http_get(server.url("/doc\n"), 5s), HttpError);
}

}  // namespace
}  // namespace zerv::platform
