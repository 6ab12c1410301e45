/*
 * Runs an httplib server on a loopback port that records each request and answers it from
 * per-operation queues of scripted replies, falling back to built-in defaults when a queue is
 * empty. The constructor registers one handler per operation. Each handler records the request,
 * takes the next reply under the shared mutex, runs its hook, may wait on the release condition,
 * and then writes either a fixed body or one produced piece by piece. The Server subclass serves
 * each connection through a RecordingStream and publishes its raw bytes through a thread-local
 * pointer, so record() can recover the header order that httplib's parsed request loses. The
 * static builders only shape FakeReply values.
 */
#include "support/fake_ai_service.h"

#include <httplib.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <stdexcept>

#include "platform/text.h"

namespace zerv::testing {
namespace {

// How long one socket wait in RecordingStream lasts, in milliseconds; a read or write whose wait
// times out returns -1 to httplib.
constexpr int kSocketWaitMs = 10000;
// A held reply never waits longer than this, so a forgotten release() cannot hang a test.
constexpr auto kLongestHold = std::chrono::seconds(60);

// The raw bytes of the connection being served by this thread: httplib keeps headers in a
// sorted map, so their order is read from here.
thread_local const std::string* g_raw_request = nullptr;

// A socket stream that keeps a copy of everything it reads.
class RecordingStream final : public httplib::Stream {
 public:
  explicit RecordingStream(int sock) : sock_(sock) {}
  // Grows as read() receives bytes, so it holds exactly what httplib has consumed from the socket
  // so far, request line and headers included.
  const std::string& raw() const { return raw_; }

  bool is_readable() const override { return wait_for(POLLIN); }
  bool is_writable() const override { return wait_for(POLLOUT); }
  // Returns -1 when no data comes within kSocketWaitMs or poll fails, otherwise recv's result;
  // each positive count is also appended to the copy that headers_in_order reparses.
  ssize_t read(char* ptr, size_t size) override {
    if (!is_readable()) return -1;
    const ssize_t n = ::recv(sock_, ptr, size, 0);
    if (n > 0) raw_.append(ptr, static_cast<std::size_t>(n));
    return n;
  }
  ssize_t write(const char* ptr, size_t size) override {
    if (!is_writable()) return -1;
    // MSG_NOSIGNAL makes a write to a peer that has gone away fail with an error instead of
    // raising SIGPIPE, which would end the test process.
    return ::send(sock_, ptr, size, MSG_NOSIGNAL);
  }
  // Fixed loopback values with port 0; the real peer address is never looked up.
  void get_remote_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  void get_local_ip_and_port(std::string& ip, int& port) const override {
    ip = "127.0.0.1";
    port = 0;
  }
  socket_t socket() const override { return sock_; }

 private:
  // Retries poll when a signal interrupts it, so only a timeout or a real error gives false; true
  // means some event is pending, which may also be an error or hangup bit.
  bool wait_for(short events) const {
    pollfd fd{sock_, events, 0};
    int rc;
    do {
      rc = ::poll(&fd, 1, kSocketWaitMs);
    } while (rc < 0 && errno == EINTR);
    return rc > 0;
  }

  int sock_;
  std::string raw_;
};

// Walks the lines between the request line and the blank line, splitting each at its first colon
// into a name and a value passed through platform::strip. Lines without a colon are skipped, and
// repeated names are all kept in order. For example, "POST /x HTTP/1.1\r\nB: 1\r\nA: 2\r\n\r\n"
// gives B before A, the reverse of httplib's sorted map.
std::vector<std::pair<std::string, std::string>> headers_in_order(std::string_view raw) {
  std::vector<std::pair<std::string, std::string>> headers;
  const std::size_t end = raw.find("\r\n\r\n");
  std::size_t pos = raw.find("\r\n");  // skip the request line
  while (pos != std::string_view::npos && pos < end) {
    pos += 2;
    const std::size_t line_end = raw.find("\r\n", pos);
    const std::string_view line = raw.substr(pos, line_end - pos);
    const std::size_t colon = line.find(':');
    if (colon != std::string_view::npos) {
      headers.emplace_back(std::string(line.substr(0, colon)),
                           platform::strip(line.substr(colon + 1)));
    }
    // pos now points at the CRLF that ends this line, and the next pass steps over it; when that
    // CRLF is the start of the blank line, pos equals end and the walk stops.
    pos = line_end;
  }
  return headers;
}

// Sends the body of a streamed reply piece by piece as the client reads it.
void stream_body(httplib::Response& res, const FakeReply& reply) {
  // Each call of a content provider hands httplib at most 64 KiB.
  static constexpr std::size_t kPiece = 64 * 1024;
  // Gives the bytes starting at offset: from the head while offset lies inside it, otherwise from
  // one reused block of fill bytes cut to what remains of size. With a 10-byte head and size
  // 100000, offset 0 gives the 10 head bytes, offset 10 gives 65536 fill bytes, and offset 65546
  // gives the last 34454. The captures are copies because the providers run after this function
  // has returned.
  const auto piece = [head = reply.body, fill = std::string(kPiece, reply.fill),
                      size = reply.streamed_size](std::size_t offset) {
    if (offset < head.size()) return std::string_view(head).substr(offset, kPiece);
    return std::string_view(fill).substr(0, std::min(kPiece, size - offset));
  };
  const std::size_t size = reply.streamed_size;
  // With a known length, httplib announces size and keeps asking for the next offset until size
  // bytes have gone; a false from sink.write, when the reader has stopped, ends the response.
  if (reply.announce_length) {
    res.set_content_provider(size, reply.content_type,
                             [piece](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               const std::string_view bytes = piece(offset);
                               return sink.write(bytes.data(), bytes.size());
                             });
    return;
  }
  // Without a length, the provider itself must end the stream, so it calls sink.done() once offset
  // reaches size.
  res.set_chunked_content_provider(reply.content_type,
                                   [piece, size](std::size_t offset, httplib::DataSink& sink) {
                                     if (offset >= size) {
                                       sink.done();
                                       return true;
                                     }
                                     const std::string_view bytes = piece(offset);
                                     return sink.write(bytes.data(), bytes.size());
                                   });
}

}  // namespace

// One request per connection, read through a RecordingStream.
class FakeAiService::Server : public httplib::Server {
 private:
  // Replaces httplib's per-connection handling. close_connection=true means one request per
  // connection, and the thread-local pointer exposes this stream's raw copy to record() only while
  // process_request runs on this thread.
  bool process_and_close_socket(socket_t sock) override {
    RecordingStream stream(sock);
    g_raw_request = &stream.raw();
    bool closed = false;
    const bool ok = process_request(stream, /*close_connection=*/true, closed, nullptr);
    g_raw_request = nullptr;
    ::shutdown(sock, SHUT_RDWR);
    ::close(sock);
    return ok;
  }
};

// Lowers both names before comparing them and returns the first match, so of two headers with the
// same name, the one sent earlier wins.
std::optional<std::string> RecordedRequest::header(std::string_view name) const {
  for (const auto& [n, v] : headers) {
    if (platform::to_lower(n) == platform::to_lower(name)) return v;
  }
  return std::nullopt;
}

std::vector<std::string> RecordedRequest::header_names() const {
  std::vector<std::string> names;
  for (const auto& h : headers) names.push_back(h.first);
  return names;
}

// nlohmann's parse throws for a body that is not JSON, an empty body included.
nlohmann::ordered_json RecordedRequest::json() const { return nlohmann::ordered_json::parse(body); }

// A function-local static, built on first use and shared by every service.
const std::vector<std::string>& FakeAiService::kDefaultModels() {
  static const std::vector<std::string> models{"fake-model-1", "fake-model-2"};
  return models;
}

FakeAiService::FakeAiService(std::string host)
    : server_(std::make_unique<Server>()), host_(std::move(host)) {
  // Each handler captures this, so the server thread must finish before the service goes away; the
  // destructor stops the server and joins that thread first.
  const auto serve = [this](Operation op) {
    return [this, op](const httplib::Request& req, httplib::Response& res) {
      record(req);
      // Parsed with exceptions off, so a body that is not JSON becomes a discarded value, and
      // next_reply then counts one embedding input.
      const auto body = nlohmann::json::parse(req.body, nullptr, false);
      FakeReply reply = next_reply(op, body);
      // on_receive runs before the hold, so a test can learn that the request arrived while its
      // reply is still held back.
      if (reply.on_receive) reply.on_receive();
      if (reply.hold) wait_for_release();
      res.status = reply.status;
      // A non-zero streamed_size selects generated output; otherwise body is sent whole with the
      // reply's content type.
      if (reply.streamed_size > 0) {
        stream_body(res, reply);
      } else {
        res.set_content(reply.body, reply.content_type.c_str());
      }
    };
  };
  // The patterns are regular expressions matched against the whole path, so any prefix before the
  // operation's suffix matches, such as /v1/chat/completions or /chat/completions.
  server_->Post(".*/chat/completions", serve(Operation::chat));
  server_->Get(".*/models", serve(Operation::models));
  server_->Post(".*/embeddings", serve(Operation::embeddings));
  // A scripted error status comes with a body, so those replies pass through untouched. A 404 with
  // nothing in it means no route matched, so the request is recorded here and given an
  // OpenAI-style error body.
  server_->set_error_handler([this](const httplib::Request& req, httplib::Response& res) {
    if (res.status == 404 && res.body.empty()) {
      record(req);
      const FakeReply not_found = error(res.status, "no such operation");
      res.set_content(not_found.body, not_found.content_type.c_str());
    }
  });
  // Picks an ephemeral port on host_ and returns it, or a value of 0 or less when binding fails.
  port_ = server_->bind_to_any_port(host_);
  if (port_ <= 0) throw std::runtime_error("the fake AI service cannot bind to " + host_);
  // listen_after_bind runs the accept loop on this thread until stop() is called.
  listener_ = std::thread([this] { server_->listen_after_bind(); });
  // stop() only works on a running server: wait until the accept loop has begun.
  while (!server_->is_running()) std::this_thread::yield();
}

// release() comes first so that held handlers return; then stop() ends the accept loop, and the
// join waits for the listener thread.
FakeAiService::~FakeAiService() {
  release();
  server_->stop();
  if (listener_.joinable()) listener_.join();
}

// Called on a server worker thread. g_raw_request is set only while Server's override serves the
// connection; without it, headers stay empty. The record is built before the lock, so the mutex is
// held only for the push.
void FakeAiService::record(const httplib::Request& req) {
  RecordedRequest recorded{req.method, req.path, {}, req.body};
  if (g_raw_request) recorded.headers = headers_in_order(*g_raw_request);
  std::lock_guard lock(mutex_);
  requests_.push_back(std::move(recorded));
}

std::string FakeAiService::url() const {
  return "http://" + host_ + ":" + std::to_string(port_) + "/v1";
}

void FakeAiService::reply_chat(FakeReply reply) {
  std::lock_guard lock(mutex_);
  chat_replies_.push_back(std::move(reply));
}

void FakeAiService::reply_models(FakeReply reply) {
  std::lock_guard lock(mutex_);
  model_replies_.push_back(std::move(reply));
}

void FakeAiService::reply_embeddings(FakeReply reply) {
  std::lock_guard lock(mutex_);
  embedding_replies_.push_back(std::move(reply));
}

// Returns a copy made under the mutex, so the caller can read it while the server keeps recording.
std::vector<RecordedRequest> FakeAiService::requests() const {
  std::lock_guard lock(mutex_);
  return requests_;
}

// released_ stays true for the rest of the service's life, so replies marked hold later are not
// held at all; the notify comes after the lock is dropped.
void FakeAiService::release() {
  {
    std::lock_guard lock(mutex_);
    released_ = true;
  }
  released_cv_.notify_all();
}

// The wait releases the shared mutex while blocked, so other handlers and test calls go on. It
// returns at release() or after kLongestHold, whichever comes first.
void FakeAiService::wait_for_release() {
  std::unique_lock lock(mutex_);
  released_cv_.wait_for(lock, kLongestHold, [this] { return released_; });
}

// Takes the front scripted reply of the operation's queue under the mutex; with that queue empty,
// it builds the operation's default reply.
FakeReply FakeAiService::next_reply(Operation op, const nlohmann::json& request_body) {
  std::lock_guard lock(mutex_);
  auto& queue = op == Operation::chat     ? chat_replies_
                : op == Operation::models ? model_replies_
                                          : embedding_replies_;
  if (!queue.empty()) {
    FakeReply reply = std::move(queue.front());
    queue.pop_front();
    return reply;
  }
  switch (op) {
    case Operation::chat:
      return chat(kDefaultChatContent);
    case Operation::models:
      return models(kDefaultModels());
    case Operation::embeddings:
      break;
  }
  // One vector per element of an array "input"; any other input, whether a string, absent, or an
  // unparsed body, counts as one. Three inputs give vectors for indexes 0 to 2 and total_tokens
  // 15.
  std::size_t count = 1;
  if (request_body.is_object() && request_body.contains("input") &&
      request_body["input"].is_array()) {
    count = request_body["input"].size();
  }
  std::vector<std::vector<double>> vectors;
  for (std::size_t i = 0; i < count; ++i) vectors.push_back(default_embedding(i));
  return embeddings(vectors, static_cast<int>(5 * count));
}

// Only the second component depends on index, so different inputs get different vectors: index 2
// gives {1.0, 1.0, -0.25, 0.0}.
std::vector<double> FakeAiService::default_embedding(std::size_t index) {
  return {1.0, 0.5 * static_cast<double>(index), -0.25, 0.0};
}

FakeReply FakeAiService::chat(std::string_view content) {
  return json(nlohmann::ordered_json{
      {"id", "chatcmpl-fake"},
      {"object", "chat.completion"},
      {"created", 1700000000},
      {"model", "fake-model-1"},
      {"choices",
       {{{"index", 0},
         {"message", {{"role", "assistant"}, {"content", std::string(content)}}},
         {"finish_reason", "stop"}}}},
      {"usage", {{"prompt_tokens", 9}, {"completion_tokens", 12}, {"total_tokens", 21}}},
  });
}

// Dumps compactly, keeping the ordered_json member order, and leaves the content type at
// application/json.
FakeReply FakeAiService::json(const nlohmann::ordered_json& body, int status) {
  return FakeReply{.status = status, .body = body.dump()};
}

FakeReply FakeAiService::models(const std::vector<std::string>& ids) {
  nlohmann::ordered_json data = nlohmann::ordered_json::array();
  for (const auto& id : ids) {
    data.push_back(
        {{"id", id}, {"object", "model"}, {"created", 1700000000}, {"owned_by", "fake"}});
  }
  return json({{"object", "list"}, {"data", data}});
}

FakeReply FakeAiService::embeddings(const std::vector<std::vector<double>>& vectors,
                                    int total_tokens) {
  nlohmann::ordered_json data = nlohmann::ordered_json::array();
  for (std::size_t i = 0; i < vectors.size(); ++i) {
    // index follows the position in vectors, so the reply's order matches the caller's.
    data.push_back({{"object", "embedding"}, {"index", i}, {"embedding", vectors[i]}});
  }
  return json({{"object", "list"},
               {"data", data},
               {"model", "fake-embedding"},
               {"usage", {{"prompt_tokens", total_tokens}, {"total_tokens", total_tokens}}}});
}

FakeReply FakeAiService::error(int status, std::string_view message) {
  return json({{"error", {{"message", std::string(message)}, {"type", "fake_error"}}}}, status);
}

FakeReply FakeAiService::html(std::string_view page) {
  return FakeReply{.status = 200, .body = std::string(page), .content_type = "text/html"};
}

// Status 200 with the JSON content type, but the body stops inside an object, so any JSON parser
// fails on it.
FakeReply FakeAiService::malformed_json() {
  return FakeReply{.status = 200, .body = R"({"id": "chatcmpl-cut", "choices": [{"index": 0,)"};
}

// body keeps only the head, and stream_body generates the rest while sending. A size of 0 makes
// the handler send just the head as an ordinary body, since streaming is chosen by streamed_size >
// 0.
FakeReply FakeAiService::streamed(std::string head, char fill, std::size_t size,
                                  bool announce_length) {
  FakeReply reply{.status = 200, .body = std::move(head)};
  reply.streamed_size = size;
  reply.fill = fill;
  reply.announce_length = announce_length;
  return reply;
}

FakeReply FakeAiService::slow(FakeReply reply) {
  reply.hold = true;
  return reply;
}

}  // namespace zerv::testing
