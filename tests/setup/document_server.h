// A loopback server for the recommended-configuration document.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "support/loopback_http.h"

namespace zerv::setup_guide {

// Serves one document at /zerv-config.json; 404 until serve() is called. /moved redirects
// to the address given to redirect(). Counts the requests it answers.
class DocumentServer {
 public:
  // `host` is a loopback address to listen on.
  explicit DocumentServer(std::string host = "127.0.0.1") : http_(routes(), std::move(host)) {}

  void serve(std::string body, int status = 200, std::string type = "application/json") {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
    status_ = status;
    content_type_ = std::move(type);
  }
  void serve(const nlohmann::ordered_json& document) { serve(document.dump()); }
  void redirect(std::string target) {
    std::lock_guard lock(mutex_);
    redirect_ = std::move(target);
  }
  std::string url(std::string_view path = "/zerv-config.json") const { return http_.url(path); }
  // The port, for addresses of other hosts that must never be reached.
  std::string port() const { return url("").substr(url("").rfind(':') + 1); }
  int requests() {
    std::lock_guard lock(mutex_);
    return requests_;
  }

 private:
  std::mutex mutex_;
  std::string body_;
  int status_ = 404;
  std::string content_type_ = "text/plain";
  std::string redirect_;
  int requests_ = 0;
  std::function<void(httplib::Server&)> routes() {
    return [this](httplib::Server& server) {
      server.Get("/zerv-config.json", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        ++requests_;
        res.status = status_;
        res.set_content(body_, content_type_);
      });
      server.Get("/moved", [this](const httplib::Request&, httplib::Response& res) {
        std::lock_guard lock(mutex_);
        ++requests_;
        res.set_redirect(redirect_);
      });
    };
  }
  testing::LoopbackHttp http_;
};

}  // namespace zerv::setup_guide
