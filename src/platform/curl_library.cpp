// The libcurl functions that the HTTP client calls, loaded from the shared library on the
// first call instead of at program start.
//
// libcurl pulls in some thirty libraries (TLS, Kerberos, LDAP, ...); mapping and relocating
// them costs more than most commands take in all, and only the commands that talk to the
// AI service need them. These definitions stand in for libcurl's own: each loads the
// library once (thread-safe) and forwards to its function. When the library cannot be
// loaded, every call fails the way libcurl reports a failure (a null handle, an error
// code, no version data), so http_client_available() answers false.
// Plain function declarations: these are the definitions.
#define CURL_DISABLE_TYPECHECK
#include <curl/curl.h>
#include <dlfcn.h>

#include <cstdarg>

namespace {

constexpr const char* kLibraryName = "libcurl.so.4";

struct CurlLibrary {
  CURLcode (*global_init)(long) = nullptr;
  curl_version_info_data* (*version_info)(CURLversion) = nullptr;
  CURL* (*easy_init)() = nullptr;
  CURLcode (*easy_setopt)(CURL*, CURLoption, ...) = nullptr;
  CURLcode (*easy_getinfo)(CURL*, CURLINFO, ...) = nullptr;
  CURLcode (*easy_perform)(CURL*) = nullptr;
  void (*easy_cleanup)(CURL*) = nullptr;
  void (*easy_reset)(CURL*) = nullptr;
  const char* (*easy_strerror)(CURLcode) = nullptr;
  curl_slist* (*slist_append)(curl_slist*, const char*) = nullptr;
  void (*slist_free_all)(curl_slist*) = nullptr;
  void (*free)(void*) = nullptr;
  CURLU* (*url)() = nullptr;
  void (*url_cleanup)(CURLU*) = nullptr;
  CURLUcode (*url_set)(CURLU*, CURLUPart, const char*, unsigned int) = nullptr;
  CURLUcode (*url_get)(CURLU*, CURLUPart, char**, unsigned int) = nullptr;

  bool loaded = false;
};

template <typename Function>
bool resolve(void* handle, const char* name, Function& function) {
  function = reinterpret_cast<Function>(::dlsym(handle, name));
  return function != nullptr;
}

CurlLibrary load() {
  CurlLibrary library;
  // Kept open for the life of the process: handles made by it may live until exit.
  void* handle = ::dlopen(kLibraryName, RTLD_NOW | RTLD_LOCAL);
  if (handle == nullptr) return library;
  library.loaded = resolve(handle, "curl_global_init", library.global_init) &&
                   resolve(handle, "curl_version_info", library.version_info) &&
                   resolve(handle, "curl_easy_init", library.easy_init) &&
                   resolve(handle, "curl_easy_setopt", library.easy_setopt) &&
                   resolve(handle, "curl_easy_getinfo", library.easy_getinfo) &&
                   resolve(handle, "curl_easy_perform", library.easy_perform) &&
                   resolve(handle, "curl_easy_cleanup", library.easy_cleanup) &&
                   resolve(handle, "curl_easy_reset", library.easy_reset) &&
                   resolve(handle, "curl_easy_strerror", library.easy_strerror) &&
                   resolve(handle, "curl_slist_append", library.slist_append) &&
                   resolve(handle, "curl_slist_free_all", library.slist_free_all) &&
                   resolve(handle, "curl_free", library.free) &&
                   resolve(handle, "curl_url", library.url) &&
                   resolve(handle, "curl_url_cleanup", library.url_cleanup) &&
                   resolve(handle, "curl_url_set", library.url_set) &&
                   resolve(handle, "curl_url_get", library.url_get);
  return library;
}

// The library, loaded on first use; nullptr when it is missing or lacks a function.
const CurlLibrary* curl() {
  static const CurlLibrary library = load();
  return library.loaded ? &library : nullptr;
}

}  // namespace

extern "C" {

CURLcode curl_global_init(long flags) {
  return curl() ? curl()->global_init(flags) : CURLE_FAILED_INIT;
}

curl_version_info_data* curl_version_info(CURLversion stamp) {
  return curl() ? curl()->version_info(stamp) : nullptr;
}

CURL* curl_easy_init() { return curl() ? curl()->easy_init() : nullptr; }

// The one argument after the option has the type that the option's number range names.
CURLcode curl_easy_setopt(CURL* handle, CURLoption option, ...) {
  if (!curl()) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, option);
  CURLcode result;
  if (option < CURLOPTTYPE_OBJECTPOINT) {
    result = curl()->easy_setopt(handle, option, va_arg(args, long));
  } else if (option < CURLOPTTYPE_FUNCTIONPOINT) {
    result = curl()->easy_setopt(handle, option, va_arg(args, void*));
  } else if (option < CURLOPTTYPE_OFF_T) {
    using AnyFunction = void (*)();
    result = curl()->easy_setopt(handle, option, va_arg(args, AnyFunction));
  } else if (option < CURLOPTTYPE_BLOB) {
    result = curl()->easy_setopt(handle, option, va_arg(args, curl_off_t));
  } else {
    result = curl()->easy_setopt(handle, option, va_arg(args, void*));
  }
  va_end(args);
  return result;
}

// Every piece of information is written through a pointer.
CURLcode curl_easy_getinfo(CURL* handle, CURLINFO info, ...) {
  if (!curl()) return CURLE_FAILED_INIT;
  va_list args;
  va_start(args, info);
  const CURLcode result = curl()->easy_getinfo(handle, info, va_arg(args, void*));
  va_end(args);
  return result;
}

CURLcode curl_easy_perform(CURL* handle) {
  return curl() ? curl()->easy_perform(handle) : CURLE_FAILED_INIT;
}

void curl_easy_cleanup(CURL* handle) {
  if (curl()) curl()->easy_cleanup(handle);
}

void curl_easy_reset(CURL* handle) {
  if (curl()) curl()->easy_reset(handle);
}

const char* curl_easy_strerror(CURLcode code) {
  return curl() ? curl()->easy_strerror(code) : "the HTTP client library (libcurl) is missing";
}

curl_slist* curl_slist_append(curl_slist* list, const char* text) {
  return curl() ? curl()->slist_append(list, text) : nullptr;
}

void curl_slist_free_all(curl_slist* list) {
  if (curl()) curl()->slist_free_all(list);
}

void curl_free(void* pointer) {
  if (curl()) curl()->free(pointer);
}

CURLU* curl_url() { return curl() ? curl()->url() : nullptr; }

void curl_url_cleanup(CURLU* handle) {
  if (curl()) curl()->url_cleanup(handle);
}

CURLUcode curl_url_set(CURLU* handle, CURLUPart what, const char* part, unsigned int flags) {
  return curl() ? curl()->url_set(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

CURLUcode curl_url_get(CURLU* handle, CURLUPart what, char** part, unsigned int flags) {
  return curl() ? curl()->url_get(handle, what, part, flags) : CURLUE_OUT_OF_MEMORY;
}

}  // extern "C"
