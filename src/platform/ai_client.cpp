#include "platform/ai_client.h"

#include <arpa/inet.h>
#include <curl/curl.h>
#include <fmt/format.h>
#include <netinet/in.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <mutex>
#include <optional>
#include <type_traits>

#include "platform/interrupt.h"
#include "platform/json.h"
#include "platform/outside_text.h"
#include "platform/text.h"
#include "platform/value_check.h"

namespace zerv::platform {

std::string timed_out_message(std::chrono::milliseconds time_limit) {
  return fmt::format("Request timed out: no complete reply within {:g} seconds",
                     static_cast<double>(time_limit.count()) / 1000.0);
}

namespace {

constexpr std::size_t kErrorBodyCut = 200;
constexpr std::string_view kJsonType = "application/json";

void global_init() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// libcurl is loaded when first used (curl_library.cpp); when it cannot be, every request
// says so instead of failing as if the address or the session were at fault.
template <class Error>
void require_http_library() {
  global_init();
  if (curl_version_info(CURLVERSION_NOW) == nullptr) {
    throw Error("The HTTP client library (libcurl) cannot be loaded");
  }
}

// Where libcurl connects for the host of a URL, as libcurl's URL parser gives it (an IPv4
// address in any spelling already made dotted decimal, "0" included).
enum class Reach {
  elsewhere,
  loopback,       // localhost, 127.0.0.0/8, [::1]: the plain names of this computer
  this_computer,  // also reached here: names below localhost, which libcurl resolves to
                  // loopback itself, 0.0.0.0, [::] and IPv4 ones mapped into IPv6
};

Reach reach_of(const std::string& url);

bool has_control_character(std::string_view text) {
  return std::any_of(text.begin(), text.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u < 0x20 || u == 0x7F;
  });
}

std::string join_url(std::string_view base, std::string_view path) {
  while (!base.empty() && base.back() == '/') base.remove_suffix(1);
  return std::string(base) + std::string(path);
}

// The text with each run of white space (line ends included) made one blank and none at the
// ends: a page of HTML becomes one line of an error message.
std::string on_one_line(std::string_view text) {
  std::string out;
  bool blank_pending = false;
  for (std::size_t pos = 0; pos < text.size();) {
    const std::size_t start = pos;
    if (is_space(next_code_point(text, pos))) {
      blank_pending = !out.empty();
      continue;
    }
    if (blank_pending) out += ' ';
    blank_pending = false;
    out.append(text.substr(start, pos - start));
  }
  return out;
}

// `text` with every secret masked.
std::string conceal(std::string text, const std::vector<std::string>& secrets) {
  for (const std::string& secret : secrets) text = mask_secret(std::move(text), secret);
  return text;
}

// The error message a service put into its reply body: {"error": {"message": ...}},
// {"error": "..."}, {"message": ...} or {"detail": ...}; else the body's start on one line.
// The secrets are masked before the body is squeezed or cut, which could leave parts of
// them that the mask no longer finds; the message is safe to show.
std::string body_error_message(const std::string& body, const std::vector<std::string>& secrets) {
  const auto shown = [&](const std::string& text) {
    return shown_on_one_line(conceal(text, secrets));
  };
  const auto json = parse_outside_json<nlohmann::json>(body);
  if (json.is_object()) {
    const auto text_of = [](const nlohmann::json& v) -> std::string {
      return v.is_string() ? v.get<std::string>() : std::string();
    };
    if (auto it = json.find("error"); it != json.end()) {
      if (it->is_object() && it->contains("message")) {
        if (auto m = text_of((*it)["message"]); !m.empty()) return shown(m);
      }
      if (auto m = text_of(*it); !m.empty()) return shown(m);
    }
    for (const char* key : {"message", "detail"}) {
      if (auto it = json.find(key); it != json.end()) {
        if (auto m = text_of(*it); !m.empty()) return shown(m);
      }
    }
  }
  return cp_cut(shown_safely(on_one_line(conceal(decode_utf8_lossy(body), secrets))),
                kErrorBodyCut);
}

// Where a reply body goes; a body past `max` ends the transfer.
struct BodySink {
  std::string* out;
  std::size_t max;
  bool too_large = false;
};

size_t collect_body(char* data, size_t size, size_t count, void* sink_pointer) {
  auto* sink = static_cast<BodySink*>(sink_pointer);
  const std::size_t n = size * count;
  if (n > sink->max - sink->out->size()) {
    sink->too_large = true;
    return 0;
  }
  // Grown by doubling, but never past the bound: a body that reaches it holds no more.
  std::string& out = *sink->out;
  if (out.size() + n > out.capacity()) {
    out.reserve(std::min(sink->max, std::max(out.size() + n, 2 * out.capacity())));
  }
  out.append(data, n);
  return n;
}

int abort_on_interrupt(void*, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  return interrupt_pending() ? 1 : 0;
}

struct SlistDeleter {
  void operator()(curl_slist* list) const { curl_slist_free_all(list); }
};

struct Transfer {
  std::string url;
  curl_slist* headers = nullptr;
  const std::string* body = nullptr;  // POST when set, else GET
  std::chrono::milliseconds time_limit{};
  // What is left of time_limit when a redirect used some of it (zero: all of it).
  std::chrono::milliseconds time_left{};
  // When set, a redirect is not followed: its target is put here.
  std::string* redirect = nullptr;
  std::size_t max_bytes = std::numeric_limits<std::size_t>::max();
  std::vector<std::string> secrets;  // never shown in an error text
};

// Runs one transfer on `curl` and returns the body of a 2xx reply; throws Error otherwise.
template <class Error>
std::string perform(CURL* curl, const Transfer& transfer) {
  curl_easy_reset(curl);
  std::string reply;
  BodySink sink{&reply, transfer.max_bytes};
  char error_buffer[CURL_ERROR_SIZE] = {};
  curl_easy_setopt(curl, CURLOPT_URL, transfer.url.c_str());
  curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
  // A request to this computer never goes through a proxy: one named in the environment
  // would carry it, key and all, off the machine. Other hosts keep the environment's.
  if (reach_of(transfer.url) != Reach::elsewhere) curl_easy_setopt(curl, CURLOPT_NOPROXY, "*");
  if (transfer.headers) curl_easy_setopt(curl, CURLOPT_HTTPHEADER, transfer.headers);
  if (transfer.body) {
    curl_easy_setopt(curl, CURLOPT_POST, 1L);
    curl_easy_setopt(curl, CURLOPT_POSTFIELDS, transfer.body->data());
    curl_easy_setopt(curl, CURLOPT_POSTFIELDSIZE_LARGE,
                     static_cast<curl_off_t>(transfer.body->size()));
  } else {
    curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
  }
  curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, collect_body);
  curl_easy_setopt(curl, CURLOPT_WRITEDATA, &sink);
  // A reply that announces a larger body is refused before any of it arrives.
  if (transfer.max_bytes < static_cast<std::size_t>(std::numeric_limits<curl_off_t>::max())) {
    curl_easy_setopt(curl, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(transfer.max_bytes));
  }
  curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, error_buffer);
  const auto limit = transfer.time_left.count() > 0 ? transfer.time_left : transfer.time_limit;
  curl_easy_setopt(curl, CURLOPT_TIMEOUT_MS, static_cast<long>(limit.count()));
  curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
  curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, abort_on_interrupt);

  const CURLcode code = curl_easy_perform(curl);
  if (code == CURLE_ABORTED_BY_CALLBACK) {
    throw_if_interrupted();
    throw Error("The request was aborted");
  }
  if (code == CURLE_OPERATION_TIMEDOUT) {
    throw Error(timed_out_message(transfer.time_limit));
  }
  if ((code == CURLE_WRITE_ERROR && sink.too_large) || code == CURLE_FILESIZE_EXCEEDED) {
    const std::string text = fmt::format("The reply is larger than {} bytes", transfer.max_bytes);
    if constexpr (std::is_base_of_v<AiServiceError, Error>) {
      throw ReplyTooLarge(text, transfer.max_bytes);
    }
    throw Error(text);
  }
  if (code != CURLE_OK) {
    std::string detail = error_buffer[0] ? error_buffer : curl_easy_strerror(code);
    long os_error = 0;
    curl_easy_getinfo(curl, CURLINFO_OS_ERRNO, &os_error);
    if (os_error != 0) {
      const std::string reason = std::strerror(static_cast<int>(os_error));
      if (detail.find(reason) == std::string::npos) detail += " (" + reason + ")";
    }
    throw Error(shown_safely(conceal("Connection error: " + detail, transfer.secrets)));
  }
  long status = 0;
  curl_easy_getinfo(curl, CURLINFO_RESPONSE_CODE, &status);
  if (transfer.redirect && status >= 300 && status < 400) {
    char* target = nullptr;
    curl_easy_getinfo(curl, CURLINFO_REDIRECT_URL, &target);
    if (target) {
      *transfer.redirect = target;
      return {};
    }
  }
  if (status < 200 || status >= 300) {
    const std::string message = body_error_message(reply, transfer.secrets);
    throw Error(conceal(message.empty() ? fmt::format("HTTP status {}", status)
                                        : fmt::format("HTTP status {}: {}", status, message),
                        transfer.secrets));
  }
  return reply;
}

struct EasyDeleter {
  void operator()(CURL* curl) const { curl_easy_cleanup(curl); }
};

}  // namespace

struct AiClient::Handle {
  CURL* curl = nullptr;
  ~Handle() {
    if (curl) curl_easy_cleanup(curl);
  }
};

AiClient::AiClient(std::string api_key, std::string base_url, HttpHeaders default_headers)
    : api_key_(std::move(api_key)),
      base_url_(std::move(base_url)),
      default_headers_(std::move(default_headers)),
      secrets_{api_key_} {}

AiClient::~AiClient() = default;
AiClient::AiClient(AiClient&&) noexcept = default;
AiClient& AiClient::operator=(AiClient&&) noexcept = default;

std::string AiClient::chat_completions(const nlohmann::ordered_json& body,
                                       std::chrono::milliseconds time_limit) {
  return chat_completions_text(body.dump(), time_limit);
}

std::string AiClient::chat_completions_text(std::string json_body,
                                            std::chrono::milliseconds time_limit) {
  return request("/chat/completions", &json_body, time_limit, kMaxChatReply);
}

std::string AiClient::list_models(std::chrono::milliseconds time_limit) {
  return request("/models", nullptr, time_limit, kMaxChatReply);
}

std::string AiClient::embeddings(const nlohmann::ordered_json& body,
                                 std::chrono::milliseconds time_limit) {
  const std::string text = body.dump();
  const auto input = body.find("input");
  const std::size_t inputs = input != body.end() && input->is_array() ? input->size() : 1;
  return request("/embeddings", &text, time_limit,
                 kMaxChatReply + inputs * kMaxEmbeddingReplyPerInput);
}

void AiClient::close() { handle_.reset(); }

void AiClient::add_secret(std::string other_form) { secrets_.push_back(std::move(other_form)); }

std::string AiClient::redact(std::string text) const { return conceal(std::move(text), secrets_); }

std::string AiClient::request(std::string_view path, const std::string* body,
                              std::chrono::milliseconds time_limit, std::size_t max_reply) {
  if (base_url_.empty()) throw AiServiceError("No API base URL is set");
  // The one rule for settings: libcurl would guess plain http for "host/v1" and send the key
  // unencrypted, and a line break in the key or the address would add headers.
  if (const auto reason = refusal_reason("AI_API_URL", base_url_)) {
    throw AiServiceError("The API base URL cannot be used: " + *reason);
  }
  if (const auto reason = refusal_reason("AI_API_KEY", api_key_)) {
    throw AiServiceError("The API key cannot be used: " + *reason);
  }

  require_http_library<AiServiceError>();
  if (!handle_) {
    handle_ = std::make_unique<Handle>();
    handle_->curl = curl_easy_init();
    if (!handle_->curl) {
      handle_.reset();
      throw AiServiceError("Cannot start an HTTP session");
    }
  }

  std::unique_ptr<curl_slist, SlistDeleter> headers;
  const auto add_header = [&](const std::string& line) {
    curl_slist* grown = curl_slist_append(headers.get(), line.c_str());
    if (!grown) throw AiServiceError("Out of memory while building a request");
    (void)headers.release();
    headers.reset(grown);
  };
  // Every body sent is JSON, and a service that checks the type refuses the library's
  // default for a POST body: the type is set here, in its place among the default headers
  // when they name one, else after them.
  bool typed = false;
  for (const auto& [name, value] : default_headers_) {
    if (body && to_lower(name) == "content-type") {
      add_header(name + ": " + std::string(kJsonType));
      typed = true;
    } else {
      add_header(name + ": " + value);
    }
  }
  if (body && !typed) add_header("Content-Type: " + std::string(kJsonType));
  add_header("Authorization: Bearer " + api_key_);
  add_header("Expect:");  // no "100-continue" round trip for large bodies

  Transfer transfer;
  transfer.url = join_url(base_url_, path);
  transfer.headers = headers.get();
  transfer.body = body;
  transfer.time_limit = time_limit;
  transfer.max_bytes = max_reply;
  // The key must never show up in a message, even where a service echoes it back.
  transfer.secrets = secrets_;
  return perform<AiServiceError>(handle_->curl, transfer);
}

namespace {

constexpr int kMaxRedirects = 5;

struct UrlDeleter {
  void operator()(CURLU* url) const { curl_url_cleanup(url); }
};

// One part of `url` as libcurl reads it (so the check sees what a transfer would use), or
// nothing when the address cannot be read. `flags` are curl_url_get's (CURLU_URLDECODE).
std::optional<std::string> url_part(const std::string& url, CURLUPart part, unsigned flags = 0) {
  std::unique_ptr<CURLU, UrlDeleter> handle(curl_url());
  if (!handle || curl_url_set(handle.get(), CURLUPART_URL, url.c_str(), CURLU_NON_SUPPORT_SCHEME) !=
                     CURLUE_OK) {
    return std::nullopt;
  }
  char* text = nullptr;
  if (curl_url_get(handle.get(), part, &text, flags) != CURLUE_OK || !text) return std::nullopt;
  std::string value(text);
  curl_free(text);
  return value;
}

Reach reach_of_ipv4(in_addr_t v4) {
  const in_addr_t host = ntohl(v4);
  if ((host >> 24) == 127) return Reach::loopback;
  return host == 0 ? Reach::this_computer : Reach::elsewhere;
}

Reach reach_of_host(const std::string& host) {
  // A name written with its root's trailing dot ("localhost.", "127.0.0.1.") is the same name.
  std::string name = to_lower(host);
  if (name.size() > 1 && name.back() == '.') name.pop_back();
  if (name == "localhost") return Reach::loopback;
  if (name.ends_with(".localhost")) return Reach::this_computer;
  in_addr v4{};
  if (::inet_pton(AF_INET, name.c_str(), &v4) == 1) return reach_of_ipv4(v4.s_addr);
  in6_addr v6{};
  if (name.size() < 2 || name.front() != '[' || name.back() != ']' ||
      ::inet_pton(AF_INET6, name.substr(1, name.size() - 2).c_str(), &v6) != 1) {
    return Reach::elsewhere;
  }
  if (IN6_IS_ADDR_LOOPBACK(&v6)) return Reach::loopback;
  if (IN6_IS_ADDR_UNSPECIFIED(&v6)) return Reach::this_computer;
  if (!IN6_IS_ADDR_V4MAPPED(&v6)) return Reach::elsewhere;
  in_addr_t mapped = 0;
  std::memcpy(&mapped, &v6.s6_addr[12], sizeof mapped);
  return reach_of_ipv4(mapped) == Reach::elsewhere ? Reach::elsewhere : Reach::this_computer;
}

Reach reach_of(const std::string& url) {
  // Percent-encoded names ("127.0.0.1%2e") are judged decoded, as they are looked up.
  const auto host = url_part(url, CURLUPART_HOST, CURLU_URLDECODE);
  return host ? reach_of_host(*host) : Reach::elsewhere;
}

// "https" for https, "http" for plain http to this computer, nothing for anything else.
std::optional<std::string> fetch_scheme(const std::string& url) {
  if (has_control_character(url)) return std::nullopt;
  const auto scheme = url_part(url, CURLUPART_SCHEME);
  if (scheme == "https") return scheme;
  if (scheme == "http" && reach_of(url) == Reach::loopback) return scheme;
  return std::nullopt;
}

}  // namespace

bool has_http_scheme(std::string_view url) {
  constexpr std::string_view kHttp = "http://";
  constexpr std::string_view kHttps = "https://";
  const std::string head = to_lower(url.substr(0, kHttps.size()));
  return head.starts_with(kHttp) || head.starts_with(kHttps);
}

void check_document_address(const std::string& url, const std::string* redirected_from) {
  const auto scheme = fetch_scheme(url);
  if (!redirected_from) {
    if (!scheme) {
      throw HttpError(
          "Refused address: documents are fetched over https only (plain http only from "
          "localhost)");
    }
    return;
  }
  // Plain http after https would let anyone on the way replace the document.
  if (!scheme || (*scheme == "http" && fetch_scheme(*redirected_from) != "http")) {
    throw HttpError("Refused a redirect to an address that is not https");
  }
}

std::string http_get(const std::string& url, std::chrono::milliseconds time_limit,
                     std::size_t max_bytes) {
  require_http_library<HttpError>();
  if (has_control_character(url)) throw HttpError("The address contains a control character");
  check_document_address(url);
  std::unique_ptr<CURL, EasyDeleter> curl(curl_easy_init());
  if (!curl) throw HttpError("Cannot start an HTTP session");
  // Redirects are followed here, not by libcurl, so each target passes the same check
  // before anything connects to it.
  const auto started = std::chrono::steady_clock::now();
  std::string address = url;
  for (int redirects = 0;; ++redirects) {
    Transfer transfer;
    transfer.url = address;
    transfer.time_limit = time_limit;
    if (redirects > 0) {
      transfer.time_left = time_limit - std::chrono::duration_cast<std::chrono::milliseconds>(
                                            std::chrono::steady_clock::now() - started);
      if (transfer.time_left.count() <= 0) throw HttpError(timed_out_message(time_limit));
    }
    transfer.max_bytes = max_bytes;
    std::string target;
    transfer.redirect = &target;
    std::string body = perform<HttpError>(curl.get(), transfer);
    if (target.empty()) return body;
    if (redirects == kMaxRedirects) {
      throw HttpError(fmt::format("Too many redirects (more than {})", kMaxRedirects));
    }
    check_document_address(target, &address);
    address = std::move(target);
  }
}

bool http_client_available() {
  global_init();
  const curl_version_info_data* info = curl_version_info(CURLVERSION_NOW);
  if (!info || !info->protocols) return false;
  for (const char* const* protocol = info->protocols; *protocol; ++protocol) {
    if (std::string_view(*protocol) == "https") return true;
  }
  return false;
}

}  // namespace zerv::platform
