// A loopback server for the recommended-configuration document.
#pragma once

#include <httplib.h>

#include <mutex>
#include <nlohmann/json.hpp>
#include <string>
#include <thread>

namespace zerv::setup_guide {

// Serves one document at /zerv-config.json on 127.0.0.1.
class DocumentServer {
 public:
  DocumentServer() {
    server_.Get("/zerv-config.json", [this](const httplib::Request&, httplib::Response& res) {
      std::lock_guard lock(mutex_);
      ++downloads_;
      res.status = status_;
      res.set_content(body_, content_type_);
    });
    port_ = server_.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server_.listen_after_bind(); });
    while (!server_.is_running()) std::this_thread::yield();
  }
  ~DocumentServer() {
    server_.stop();
    thread_.join();
  }

  void serve(std::string body, int status = 200, std::string type = "application/json") {
    std::lock_guard lock(mutex_);
    body_ = std::move(body);
    status_ = status;
    content_type_ = std::move(type);
  }
  void serve(const nlohmann::ordered_json& document) { serve(document.dump()); }
  std::string url() const {
    return "http://127.0.0.1:" + std::to_string(port_) + "/zerv-config.json";
  }
  int downloads() {
    std::lock_guard lock(mutex_);
    return downloads_;
  }

 private:
  httplib::Server server_;
  std::thread thread_;
  int port_ = 0;
  std::mutex mutex_;
  std::string body_;
  int status_ = 404;
  std::string content_type_;
  int downloads_ = 0;
};

}  // namespace zerv::setup_guide
