/*
 * Turns bytes into UTF-8 text. UTF-8 names go to the strict or lossy UTF-8 decoders, and any other
 * encoding goes through a Converter opened for that one call and closed when it ends.
 * locale_encoding supplies an encoding name when the caller has none of its own.
 */
#include "platform/encoding.h"

#include <errno.h>
#include <iconv.h>
#include <langinfo.h>

#include <stdexcept>

#include "platform/text.h"

namespace zerv::platform {
namespace {

// Only these two spellings, in any case, skip iconv; other aliases are converted through it.
bool names_utf8(const std::string& encoding) {
  const std::string name = to_lower(encoding);
  return name == "utf-8" || name == "utf8";
}

class Converter {
 public:
  explicit Converter(const std::string& encoding) : cd_(::iconv_open("UTF-8", encoding.c_str())) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) {
      throw std::runtime_error("unknown character encoding: " + encoding);
    }
  }
  ~Converter() { ::iconv_close(cd_); }
  Converter(const Converter&) = delete;
  Converter& operator=(const Converter&) = delete;

  // Converts everything; an undecodable byte ends the conversion, or is skipped when lenient.
  std::optional<std::string> run(std::string_view bytes, bool lenient) {
    std::string out;
    out.reserve(bytes.size());
    char* in = const_cast<char*>(bytes.data());
    std::size_t in_left = bytes.size();
    char buffer[16384];
    while (in_left > 0) {
      char* to = buffer;
      std::size_t to_left = sizeof buffer;
      // When the 16 KiB buffer fills, iconv fails with E2BIG; what it produced is kept, and the
      // loop goes on with an emptied buffer.
      const std::size_t rc = ::iconv(cd_, &in, &in_left, &to, &to_left);
      out.append(buffer, static_cast<std::size_t>(to - buffer));
      if (rc != static_cast<std::size_t>(-1) || errno == E2BIG) continue;
      // EILSEQ (invalid sequence) or EINVAL (sequence cut off at the end).
      if (!lenient) return std::nullopt;
      // The bad byte is stepped over and the shift state is reset before trying the rest.
      ++in;
      --in_left;
      ::iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    }
    // This final call writes any closing shift sequence that a stateful encoding needs.
    char* to = buffer;
    std::size_t to_left = sizeof buffer;
    ::iconv(cd_, nullptr, nullptr, &to, &to_left);
    out.append(buffer, static_cast<std::size_t>(to - buffer));
    return out;
  }

 private:
  iconv_t cd_;
};

}  // namespace

std::string locale_encoding() {
  const char* codeset = ::nl_langinfo(CODESET);
  const std::string name = codeset ? codeset : "";
  if (name.empty() || name == "ANSI_X3.4-1968" || name == "ASCII" || name == "US-ASCII") {
    return "UTF-8";
  }
  return name;
}

std::optional<std::string> decode_text(std::string_view bytes, const std::string& encoding) {
  if (names_utf8(encoding)) return decode_utf8_strict(bytes);
  return Converter(encoding).run(bytes, false);
}

std::string decode_text_lenient(std::string_view bytes, const std::string& encoding) {
  if (names_utf8(encoding)) return decode_utf8_lossy(bytes);
  // run with `lenient` true never returns nothing, so this dereference always has a value.
  return *Converter(encoding).run(bytes, true);
}

}  // namespace zerv::platform
