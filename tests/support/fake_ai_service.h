// A fake OpenAI-compatible service on 127.0.0.1 (an ephemeral port) for tests of everything
// that talks to the AI service.
//
//   FakeAiService svc;                                  // listening at once
//   svc.reply_chat(FakeAiService::chat("Hi there"));    // next chat reply (queued)
//   svc.reply_models(FakeAiService::error(401, "Invalid key"));
//   ScopedEnv url("AI_API_URL", svc.url());             // "http://127.0.0.1:<port>/v1"
//   ... run the code under test ...
//   svc.requests()[0].json()["model"]                   // what was sent, member order kept
//
// Each operation (chat completions, model list, embeddings) has its own queue of scripted
// replies, used once each in order; with its queue empty an operation answers with a
// default reply: a chat completion saying kDefaultChatContent, the models
// kDefaultModels, or one embedding per input text (see default_embedding). Paths end in
// "/chat/completions", "/models" and "/embeddings" under any prefix; anything else gets 404.
//
// Every request is recorded as it arrived: method, path, the headers in the order sent
// and the raw body. A reply marked `hold` (see slow()) is not sent until release() is
// called or the service ends, which makes time-outs and interrupts testable without sleeps.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace httplib {
struct Request;
}

namespace zerv::testing {

struct RecordedRequest {
  std::string method;                                        // "GET", "POST"
  std::string path;                                          // "/v1/chat/completions"
  std::vector<std::pair<std::string, std::string>> headers;  // in the order sent
  std::string body;                                          // raw bytes

  // The first header of that name (letter case ignored), or nothing.
  std::optional<std::string> header(std::string_view name) const;
  // The header names in the order sent.
  std::vector<std::string> header_names() const;
  // The body parsed as JSON, members in the order sent. Throws when it is not JSON.
  nlohmann::ordered_json json() const;
};

struct FakeReply {
  int status = 200;
  std::string body;
  std::string content_type = "application/json";
  // Wait for release() (or the end of the service) before answering.
  bool hold = false;
  // Runs on the server's thread when the request has arrived, before the reply is sent.
  std::function<void()> on_receive;
  // When not zero, the body is `body` followed by copies of `fill` up to this many bytes in
  // all, made while it is sent: with its length announced, or chunked without one.
  std::size_t streamed_size = 0;
  char fill = ' ';
  bool announce_length = false;
};

class FakeAiService {
 public:
  static constexpr const char* kDefaultChatContent = "Hello from the fake service";
  static const std::vector<std::string>& kDefaultModels();

  // `host` is a loopback address to listen on.
  explicit FakeAiService(std::string host = "127.0.0.1");
  ~FakeAiService();
  FakeAiService(const FakeAiService&) = delete;
  FakeAiService& operator=(const FakeAiService&) = delete;

  // The base URL to configure: "http://<host>:<port>/v1".
  std::string url() const;
  int port() const { return port_; }

  // Queue a reply for the next request of that operation.
  void reply_chat(FakeReply reply);
  void reply_models(FakeReply reply);
  void reply_embeddings(FakeReply reply);

  // Every request received so far, in arrival order.
  std::vector<RecordedRequest> requests() const;
  // Lets every held reply (present and future) go.
  void release();

  // Reply builders.
  // A chat completion with one choice whose message says `content`.
  static FakeReply chat(std::string_view content);
  // A chat completion with exactly this JSON body.
  static FakeReply json(const nlohmann::ordered_json& body, int status = 200);
  // A model list with these ids (object "model", created 1700000000, owned_by "fake").
  static FakeReply models(const std::vector<std::string>& ids);
  // An embeddings reply: one item per vector (index in order) and usage.total_tokens.
  static FakeReply embeddings(const std::vector<std::vector<double>>& vectors, int total_tokens);
  // An error status with an OpenAI-style body {"error": {"message": ..., "type": ...}}.
  static FakeReply error(int status, std::string_view message);
  // A 200 reply that is an HTML page, as a misconfigured base URL gives.
  static FakeReply html(std::string_view page);
  // A 200 reply whose JSON is cut off.
  static FakeReply malformed_json();
  // A 200 reply of `size` bytes: `head`, then `fill` to the end, made while it is sent, so
  // that a huge body costs the test no memory. A client that stops reading ends it.
  static FakeReply streamed(std::string head, char fill, std::size_t size,
                            bool announce_length = false);
  // `reply`, held until release().
  static FakeReply slow(FakeReply reply);

  // The vector the default embeddings reply gives the input at `index`.
  static std::vector<double> default_embedding(std::size_t index);

 private:
  class Server;
  enum class Operation { chat, models, embeddings };
  void record(const httplib::Request& req);
  FakeReply next_reply(Operation op, const nlohmann::json& request_body);
  void wait_for_release();

  mutable std::mutex mutex_;
  std::condition_variable released_cv_;
  bool released_ = false;
  std::deque<FakeReply> chat_replies_, model_replies_, embedding_replies_;
  std::vector<RecordedRequest> requests_;
  std::unique_ptr<Server> server_;
  std::thread listener_;
  std::string host_;
  int port_ = 0;
};

}  // namespace zerv::testing
