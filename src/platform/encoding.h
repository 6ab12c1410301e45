// Decoding bytes in a named character encoding (UTF-8, the locale's, GBK, Latin-1 ...)
// into UTF-8 text, through iconv.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace zerv::platform {

// The character encoding of the current LC_CTYPE locale as iconv names it. The C/POSIX
// locale reports plain ASCII; that is read as UTF-8, so non-ASCII output still decodes.
std::string locale_encoding();

// The bytes decoded from `encoding` into UTF-8; nothing when they are not valid in it
// (an incomplete sequence at the end included). Throws std::runtime_error for an
// encoding that iconv does not know.
std::optional<std::string> decode_text(std::string_view bytes, const std::string& encoding);

// The same, dropping every byte that does not decode and carrying on after it.
std::string decode_text_lenient(std::string_view bytes, const std::string& encoding);

}  // namespace zerv::platform
