#include <gtest/gtest.h>
#include <httplib.h>

#include <thread>

#include "platform/ai_client.h"
#include "support/error_text.h"

namespace zerv::platform {
namespace {

using namespace std::chrono_literals;
using testing::error_text;

class Loopback {
 public:
  Loopback() {
    server_.Get("/doc", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(R"({"ok": true})", "application/json");
    });
    server_.Get("/big", [](const httplib::Request&, httplib::Response& res) {
      res.set_content(std::string(5000, 'x'), "text/plain");
    });
    server_.Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
      res.set_redirect(url("/doc"));
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~Loopback() {
    server_.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
};

TEST(HttpGet, ReturnsTheBodyOfASuccessfulReply) {
  Loopback server;
  EXPECT_EQ(http_get(server.url("/doc"), 5s), R"({"ok": true})");
  EXPECT_EQ(http_get(server.url("/big"), 5s, 5000).size(), 5000u);
}

TEST(HttpGet, RefusesWhatItShouldNotFetch) {
  Loopback server;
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
