// A small HTTP server on 127.0.0.1 or another loopback address (an ephemeral port) for tests that
// fetch documents: routes are set up before it starts, and it serves on its own thread until
// destroyed.
//
//   LoopbackHttp http([](httplib::Server& s) { s.Get("/doc", handler); });
//   http_get(http.url("/doc"), 5s);
#pragma once

#include <httplib.h>

#include <functional>
#include <string>
#include <string_view>
#include <thread>

namespace zerv::testing {

class LoopbackHttp {
 public:
  // `host` is a loopback address to listen on.
  explicit LoopbackHttp(const std::function<void(httplib::Server&)>& routes,
                        std::string host = "127.0.0.1")
      : host_(std::move(host)) {
    routes(server_);
    port_ = server_.bind_to_any_port(host_);
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    // stop() only works on a running server: wait until the accept loop has begun.
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~LoopbackHttp() {
    server_.stop();
    thread_.join();
  }
  LoopbackHttp(const LoopbackHttp&) = delete;
  LoopbackHttp& operator=(const LoopbackHttp&) = delete;

  std::string url(std::string_view path) const {
    return "http://" + host_ + ":" + std::to_string(port_) + std::string(path);
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  std::string host_;
  int port_ = 0;
};

}  // namespace zerv::testing
