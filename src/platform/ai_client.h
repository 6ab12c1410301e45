// A thin client for an OpenAI-compatible service over libcurl: chat completions, the model
// list and embeddings.
//
//   AiClient client(key, "https://api.example.com/v1", {{"User-Agent", "x/1.0"}});
//   std::string reply = client.chat_completions(body, std::chrono::seconds(30));
//
// Requests go to the base URL joined with the operation's path ("/chat/completions",
// "/models", "/embeddings"), with or without a trailing "/" on the base URL, and carry
// the key as "Authorization: Bearer <key>" after the default headers. A request with a body
// carries "Content-Type: application/json" (in the place of a default Content-Type header,
// else after the default headers). TLS certificates and host names are always verified.
//
// A reply with a 2xx status comes back as its raw body; the caller parses it. A body that
// grows past its operation's bound (kMaxChatReply, ...) stops the transfer at once and
// throws ReplyTooLarge. Every other
// outcome throws AiServiceError, whose text names the failure (connection error, time-out,
// HTTP status with the body's error message) and never contains the key or the request
// headers; text from the reply in it has its control characters made visible. Ctrl-C
// during a request aborts it and throws Interrupted. Only http and https addresses are
// used, and the base URL must name its scheme. A request to this computer (localhost and the
// names below it, 127.0.0.0/8, 0.0.0.0, [::1], [::] and IPv4 ones mapped into IPv6, as
// libcurl reads the address) never goes through a proxy; other hosts get the proxies that the
// environment names, as libcurl reads them. When the HTTP library cannot be loaded, every
// request fails with an error that says so.
//
// http_get() is the plain GET of a small document (a JSON file, say) with the same rules.
#pragma once

#include <chrono>
#include <memory>
#include <nlohmann/json.hpp>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zerv::platform {

// A request over HTTP failed: no connection, a time-out, an error status.
class HttpError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A request to the AI service failed.
class AiServiceError : public HttpError {
 public:
  using HttpError::HttpError;
};

// A reply body grew past the bound of its operation while it arrived; the transfer was
// stopped there, so no more than `limit` bytes of it were ever held.
class ReplyTooLarge : public AiServiceError {
 public:
  ReplyTooLarge(const std::string& text, std::size_t limit) : AiServiceError(text), limit_(limit) {}
  std::size_t limit() const { return limit_; }

 private:
  std::size_t limit_;
};

// The bounds of reply bodies, far above any real reply: a chat completion or a model list,
// and the embeddings of one input text (a batch may bring that much for each input on top
// of the chat bound).
inline constexpr std::size_t kMaxChatReply = std::size_t{16} << 20;
inline constexpr std::size_t kMaxEmbeddingReplyPerInput = std::size_t{1} << 20;

// The text of a request that found no complete reply within `time_limit`.
std::string timed_out_message(std::chrono::milliseconds time_limit);

using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

class AiClient {
 public:
  // `base_url` may be empty: then every request fails with an AiServiceError.
  AiClient(std::string api_key, std::string base_url, HttpHeaders default_headers = {});
  ~AiClient();
  AiClient(AiClient&&) noexcept;
  AiClient& operator=(AiClient&&) noexcept;

  // POST {base}/chat/completions with `body`.
  std::string chat_completions(const nlohmann::ordered_json& body,
                               std::chrono::milliseconds time_limit);
  // The same with the body's JSON text, sent as it is: a large body is moved in, not copied.
  std::string chat_completions_text(std::string json_body, std::chrono::milliseconds time_limit);
  // GET {base}/models.
  std::string list_models(std::chrono::milliseconds time_limit);
  // POST {base}/embeddings with `body`.
  std::string embeddings(const nlohmann::ordered_json& body, std::chrono::milliseconds time_limit);

  // Releases the connection kept open between requests; a later request opens a new one.
  void close();

  const std::string& base_url() const { return base_url_; }

  // Another form of the key (a veiled one, say) that must never show in an error text.
  void add_secret(std::string other_form);

  // The text with the key and its other forms masked as "***" (see mask_secret): for any
  // reply text that is shown, since a service or proxy may echo the key back.
  std::string redact(std::string text) const;

 private:
  std::string request(std::string_view path, const std::string* body,
                      std::chrono::milliseconds time_limit, std::size_t max_reply);

  struct Handle;
  std::string api_key_;
  std::string base_url_;
  HttpHeaders default_headers_;
  std::vector<std::string> secrets_;
  std::unique_ptr<Handle> handle_;
};

// GETs `url` and returns the body of a 2xx reply. Only addresses that
// check_document_address accepts are fetched, redirects included (at most five), each
// checked before anything connects to it; a body larger than `max_bytes` is refused.
// `time_limit` covers the redirects too. Throws HttpError like AiClient's requests, and
// Interrupted on Ctrl-C.
std::string http_get(const std::string& url, std::chrono::milliseconds time_limit,
                     std::size_t max_bytes = 1 << 20);

// Whether `url` starts with "http://" or "https://", in any mix of upper and lower case.
bool has_http_scheme(std::string_view url);

// Throws HttpError with a plain reason unless http_get may fetch `url`: an https address,
// or plain http to this computer (localhost, 127.0.0.0/8, [::1]). For a redirect,
// `redirected_from` is the address that sent it: plain http may then only follow plain
// http, never https.
void check_document_address(const std::string& url, const std::string* redirected_from = nullptr);

// True when the HTTP client library can be used for https addresses.
bool http_client_available();

}  // namespace zerv::platform
