// A loopback server for the recommended-configuration document.
#pragma once

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>

#include "support/loopback_http.h"

namespace zerv::setup_guide {

// Serves one document at /zerv-config.json; 404 until serve() is called.
class DocumentServer {
 public:
  void serve(std::string body, int status = 200, std::string type = "application/json") {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
    status_ = status;
    content_type_ = std::move(type);
  }
  void serve(const nlohmann::ordered_json& document) { serve(document.dump()); }
  std::string url() const { return http_.url("/zerv-config.json"); }

 private:
  std::mutex mutex_;
  std::string body_;
  int status_ = 404;
  std::string content_type_ = "text/plain";
  testing::LoopbackHttp http_{[this](httplib::Server& server) {
    server.Get("/zerv-config.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      res.status = status_;
      res.set_content(body_, content_type_);
    });
  }};
};

}  // namespace zerv::setup_guide
