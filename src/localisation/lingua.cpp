#include "localisation/lingua.h"

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <set>
#include <stdexcept>

#include "config/config.h"
#include "platform/int_text.h"
#include "platform/outside_text.h"
#include "platform/text.h"

extern const unsigned char zerv_texts_json[];
extern const std::size_t zerv_texts_json_size;

namespace zerv::lingua {
namespace {

using platform::append_utf8;
using platform::cp_length;
using platform::cp_substr;

// The largest width or precision a field may ask for; a larger one makes the field
// malformed, so the text is returned unfilled.
constexpr std::size_t kMaxFieldCount = 10000;

// Reads the decimal digits at `pos`, of any script as in "{٠}", into `count`; `digits`
// tells how many there were. False when the count does not fit a signed 64-bit size.
bool read_count(std::string_view s, std::size_t& pos, std::size_t& count, std::size_t& digits) {
  constexpr std::size_t kLimit = static_cast<std::size_t>(INT64_MAX);
  count = 0;
  digits = 0;
  while (pos < s.size()) {
    std::size_t next = pos;
    const auto digit = platform::decimal_digit_value(platform::next_code_point(s, next));
    if (!digit) break;
    const auto value = static_cast<std::size_t>(*digit);
    if (count > (kLimit - value) / 10) return false;
    count = count * 10 + value;
    ++digits;
    pos = next;
  }
  return true;
}

// repr() of a text: quoted, with the quote, backslash and control characters escaped;
// `ascii_only` also escapes every non-ASCII character.
std::string quoted(const std::string& text, bool ascii_only) {
  const char quote = text.find('\'') != std::string::npos && text.find('"') == std::string::npos ? '"' : '\'';
  std::string out(1, quote);
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t cp = platform::next_code_point(text, pos);
    char buf[16];
    if (cp == static_cast<char32_t>(quote) || cp == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(cp));
    } else if (cp == '\n') {
      out += "\\n";
    } else if (cp == '\r') {
      out += "\\r";
    } else if (cp == '\t') {
      out += "\\t";
    } else if (cp < 0x20 || cp == 0x7F || (ascii_only && cp >= 0x80 && cp < 0x100)) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      out += buf;
    } else if (ascii_only && cp >= 0x100) {
      std::snprintf(buf, sizeof buf, cp < 0x10000 ? "\\u%04x" : "\\U%08x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      append_utf8(out, cp);
    }
  }
  out.push_back(quote);
  return out;
}

std::string group_digits(const std::string& digits, char separator, std::size_t every) {
  std::string out;
  const std::size_t n = digits.size();
  for (std::size_t i = 0; i < n; ++i) {
    if (i > 0 && (n - i) % every == 0) out.push_back(separator);
    out.push_back(digits[i]);
  }
  return out;
}

std::string to_base(unsigned long long value, unsigned base, bool upper) {
  if (value == 0) return "0";
  const char* digits = upper ? "0123456789ABCDEF" : "0123456789abcdef";
  std::string out;
  while (value) {
    out.insert(out.begin(), digits[value % base]);
    value /= base;
  }
  return out;
}

// Applies a format specification ([[fill]align][sign][z][#][0][width][grouping][.precision][type])
// to one argument; nothing when that format text is malformed or does not suit the argument.
std::optional<std::string> apply_spec(const TextArg& value, std::string_view spec) {
  if (spec.empty()) return value.text;
  std::size_t i = 0;
  std::string fill_char;
  char align = 0;
  auto is_align = [](char c) { return c == '<' || c == '>' || c == '=' || c == '^'; };
  {
    std::size_t after_first = 0;
    platform::next_code_point(spec, after_first);
    if (after_first < spec.size() && is_align(spec[after_first])) {
      fill_char = std::string(spec.substr(0, after_first));
      align = spec[after_first];
      i = after_first + 1;
    } else if (is_align(spec[0])) {
      align = spec[0];
      i = 1;
    }
  }
  char sign = 0;
  if (i < spec.size() && (spec[i] == '+' || spec[i] == '-' || spec[i] == ' ')) sign = spec[i++];
  bool z = false, alternate = false, zero = false;
  if (i < spec.size() && spec[i] == 'z') z = true, ++i;
  if (i < spec.size() && spec[i] == '#') alternate = true, ++i;
  if (i < spec.size() && spec[i] == '0') zero = true, ++i;
  // Counts too large for a signed 64-bit size make the format text malformed.
  std::size_t width = 0, digits = 0;
  if (!read_count(spec, i, width, digits)) return std::nullopt;
  char grouping = 0;
  if (i < spec.size() && (spec[i] == ',' || spec[i] == '_')) grouping = spec[i++];
  std::optional<std::size_t> precision;
  if (i < spec.size() && spec[i] == '.') {
    ++i;
    precision = 0;
    if (!read_count(spec, i, *precision, digits) || digits == 0) return std::nullopt;
  }
  // A width or precision beyond any text of the table would only fill memory.
  if (width > kMaxFieldCount || precision.value_or(0) > kMaxFieldCount) return std::nullopt;
  char type = 0;
  if (i < spec.size()) type = spec[i++];
  if (i != spec.size()) return std::nullopt;
  // A leading zero is the fill when none is given, also beside an explicit alignment; only
  // numbers without an alignment get the padding after their sign.
  if (zero && fill_char.empty()) {
    fill_char = "0";
    if (!align && value.is_number) align = '=';
  }
  if (fill_char.empty()) fill_char = " ";

  std::string prefix, body;
  if (!value.is_number) {
    if ((type && type != 's') || sign || z || alternate || grouping || align == '=') return std::nullopt;
    body = precision ? cp_substr(value.text, 0, *precision) : value.text;
    if (!align) align = '<';
  } else {
    const bool negative = !value.text.empty() && value.text[0] == '-';
    const std::string magnitude_text = negative ? value.text.substr(1) : value.text;
    const bool as_float = type != 0 && std::string_view("eEfFgG%").find(type) != std::string_view::npos;
    if ((precision || z) && !as_float) return std::nullopt;
    unsigned base = 10;
    bool upper = false;
    switch (type) {
      case 0: case 'd': case 'n': case 'c': break;
      case 'x': base = 16; break;
      case 'X': base = 16; upper = true; break;
      case 'o': base = 8; break;
      case 'b': base = 2; break;
      default:
        if (!as_float) return std::nullopt;
    }
    if (grouping && ((base != 10 && grouping == ',') || type == 'n' || type == 'c')) return std::nullopt;
    // The digits before the point are grouped; `rest` is what follows them.
    std::string digits, rest;
    if (type == 'c') {
      // The character of that code point.
      if (sign || alternate) return std::nullopt;
      const long long code = std::strtoll(value.text.c_str(), nullptr, 10);
      if (code < 0 || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return std::nullopt;
      append_utf8(rest, static_cast<char32_t>(code));
    } else if (as_float) {
      // A whole number in a floating-point presentation is written as that float.
      const double number = std::strtod(magnitude_text.c_str(), nullptr) * (type == '%' ? 100 : 1);
      const std::string format = std::string("%") + (alternate ? "#" : "") + ".*" + (type == '%' ? 'f' : type);
      const int places = static_cast<int>(precision.value_or(6));
      const int size = std::snprintf(nullptr, 0, format.c_str(), places, number);
      if (size < 0) return std::nullopt;
      std::string text(static_cast<std::size_t>(size) + 1, '\0');
      std::snprintf(text.data(), text.size(), format.c_str(), places, number);
      text.resize(static_cast<std::size_t>(size));
      if (type == '%') text.push_back('%');
      const std::size_t point = text.find_first_not_of("0123456789");
      digits = text.substr(0, point);
      if (point != std::string::npos) rest = text.substr(point);
    } else {
      digits = base == 10 ? magnitude_text
                          : to_base(std::strtoull(magnitude_text.c_str(), nullptr, 10), base, upper);
    }
    if (negative) prefix = "-";
    else if (sign == '+') prefix = "+";
    else if (sign == ' ') prefix = " ";
    if (alternate && base != 10) prefix += base == 16 ? (upper ? "0X" : "0x") : base == 8 ? "0o" : "0b";
    body = digits + rest;
    if (grouping) {
      const std::size_t every = base == 10 ? 3 : 4;
      body = group_digits(digits, grouping, every) + rest;
      // Zero padding after the sign is made of grouped digits too ("00,001,234").
      if (align == '=' && fill_char == "0") {
        while (prefix.size() + body.size() < width) {
          digits.insert(digits.begin(), '0');
          body = group_digits(digits, grouping, every) + rest;
        }
      }
    }
    if (!align) align = '>';
  }
  const std::size_t length = cp_length(prefix) + cp_length(body);
  if (length >= width) return prefix + body;
  const std::size_t pad = width - length;
  auto repeat = [&](std::size_t n) {
    std::string out;
    for (std::size_t k = 0; k < n; ++k) out += fill_char;
    return out;
  };
  switch (align) {
    case '<': return prefix + body + repeat(pad);
    case '>': return repeat(pad) + prefix + body;
    case '^': return repeat(pad / 2) + prefix + body + repeat(pad - pad / 2);
    default: return prefix + repeat(pad) + body;  // '='
  }
}

// Which kind of positional field the text uses; the two kinds cannot be mixed.
struct Numbering {
  std::size_t next_auto = 0;
  enum { kNone, kAuto, kManual } kind = kNone;
};

// Fills one text; a format specification that holds fields of its own ("{:{width}}") is
// filled first, one level deep at most (`depth` counts the levels still allowed).
std::optional<std::string> try_fill(std::string_view text, const std::vector<TextArg>& positional,
                                    const std::vector<NamedArg>& named, Numbering& numbering,
                                    int depth) {
  std::string out;
  out.reserve(text.size());
  std::size_t i = 0;
  while (i < text.size()) {
    const char c = text[i];
    if (c == '}') {
      if (i + 1 < text.size() && text[i + 1] == '}') {
        out.push_back('}');
        i += 2;
        continue;
      }
      return std::nullopt;  // a single '}'
    }
    if (c != '{') {
      out.push_back(c);
      ++i;
      continue;
    }
    if (i + 1 < text.size() && text[i + 1] == '{') {
      out.push_back('{');
      i += 2;
      continue;
    }
    // A field runs to its matching '}'.
    std::size_t j = i + 1;
    int nesting = 1;
    for (; j < text.size(); ++j) {
      if (text[j] == '{') ++nesting;
      if (text[j] == '}' && --nesting == 0) break;
    }
    if (j >= text.size()) return std::nullopt;
    const std::string_view field = text.substr(i + 1, j - i - 1);
    i = j + 1;

    std::size_t name_end = field.find_first_of("!:");
    const std::string_view name = field.substr(0, name_end);
    char conversion = 0;
    std::string_view spec;
    if (name_end != std::string_view::npos) {
      std::string_view rest = field.substr(name_end);
      if (rest[0] == '!') {
        if (rest.size() < 2 || (rest.size() > 2 && rest[2] != ':')) return std::nullopt;
        conversion = rest[1];
        rest.remove_prefix(2);
      }
      if (!rest.empty()) spec = rest.substr(1);
    }
    // Attribute and index access: the arguments are plain texts and numbers.
    if (name.find_first_of(".[") != std::string_view::npos) return std::nullopt;

    const TextArg* value = nullptr;
    if (name.empty()) {
      if (numbering.kind == Numbering::kManual) return std::nullopt;
      numbering.kind = Numbering::kAuto;
      if (numbering.next_auto >= positional.size()) return std::nullopt;
      value = &positional[numbering.next_auto++];
    } else if (std::size_t pos = 0, index = 0, digits = 0;
               read_count(name, pos, index, digits) && pos == name.size()) {
      if (numbering.kind == Numbering::kAuto) return std::nullopt;
      numbering.kind = Numbering::kManual;
      if (index >= positional.size()) return std::nullopt;
      value = &positional[index];
    } else {
      for (const auto& n : named) {
        if (n.name == name) value = &n.value;
      }
      if (!value) return std::nullopt;
    }

    // Fields nested in the format text take their arguments after the field's argument.
    std::string filled_spec;
    if (spec.find('{') != std::string_view::npos) {
      if (depth < 2) return std::nullopt;
      auto inner = try_fill(spec, positional, named, numbering, depth - 1);
      if (!inner) return std::nullopt;
      filled_spec = std::move(*inner);
      spec = filled_spec;
    }

    // A conversion turns the argument into a text, so the format text then applies to
    // that text ("{!s:x}" fails for a number, as for any text).
    TextArg converted = *value;
    switch (conversion) {
      case 0: break;
      case 's': converted = TextArg(value->text); break;
      case 'r': case 'a':
        converted = TextArg(value->is_number ? value->text : quoted(value->text, conversion == 'a'));
        break;
      default: return std::nullopt;
    }
    const auto formatted = apply_spec(converted, spec);
    if (!formatted) return std::nullopt;
    out += *formatted;
  }
  return out;
}

Translations load_embedded() {
  return parse_translations(std::string_view(reinterpret_cast<const char*>(zerv_texts_json),
                                             zerv_texts_json_size));
}

// `text` with the configured keys masked, read at the moment: a key set while the program
// runs is masked from then on.
std::string with_keys_masked(std::string_view text) {
  std::string out(text);
  for (const auto& key : {config::Config::AI_API_KEY(), config::Config::EMBEDDING_API_KEY()}) {
    if (key && !key->empty()) out = platform::mask_secret(std::move(out), *key);
  }
  return out;
}

// The argument as t() fills it in.
TextArg for_filling(const TextArg& value) {
  if (value.is_raw || value.is_number) return value;
  if (value.is_whole) return raw(shown(value.text));
  return TextArg(shown_quote(value.text));
}

std::unique_ptr<Lingua>& current_instance() {
  static std::unique_ptr<Lingua> instance = std::make_unique<Lingua>();
  return instance;
}

}  // namespace

std::string shown(std::string_view text) { return platform::shown_safely(with_keys_masked(text)); }

std::string shown_on_one_line(std::string_view text) {
  return platform::shown_on_one_line(with_keys_masked(text));
}

bool holds_key(std::string_view text) { return with_keys_masked(text) != text; }

std::string shown_quote(std::string_view text) {
  return platform::shown_on_one_line(platform::cp_cut(with_keys_masked(text), kQuoteLimit));
}

std::string fill(std::string_view text, const std::vector<TextArg>& positional,
                 const std::vector<NamedArg>& named) {
  std::vector<TextArg> quoted_positional;
  quoted_positional.reserve(positional.size());
  for (const auto& value : positional) quoted_positional.push_back(for_filling(value));
  std::vector<NamedArg> quoted_named;
  quoted_named.reserve(named.size());
  for (const auto& n : named) quoted_named.push_back({n.name, for_filling(n.value)});
  Numbering numbering;
  auto filled = try_fill(text, quoted_positional, quoted_named, numbering, 2);
  return filled ? *filled : std::string(text);
}

Translations parse_translations(std::string_view json_text) {
  using nlohmann::ordered_json;
  // The parser keeps only the last of two equal keys; catch repeats while parsing.
  std::string language;
  std::set<std::pair<std::string, std::string>> seen;
  std::string duplicate;
  auto check = [&](int depth, ordered_json::parse_event_t event, ordered_json& parsed) {
    if (event == ordered_json::parse_event_t::key) {
      const std::string key = parsed.get<std::string>();
      if (depth == 1) language = key;
      if (depth == 2 && !seen.insert({language, key}).second && duplicate.empty()) {
        duplicate = language + "." + key;
      }
    }
    return true;
  };
  const ordered_json doc = ordered_json::parse(json_text.begin(), json_text.end(), check);
  if (!duplicate.empty()) throw std::runtime_error("text table: key defined twice: " + duplicate);
  if (!doc.is_object()) throw std::runtime_error("text table: not an object");

  Translations table;
  for (const auto& [code, map] : doc.items()) {
    if (!map.is_object()) throw std::runtime_error("text table: language is not an object: " + code);
    LanguageMap& language_map = table.maps[code];
    table.languages.push_back(code);
    for (const auto& [key, value] : map.items()) {
      language_map.keys.push_back(key);
      if (value.is_string()) {
        language_map.entries.emplace(key, value.get<std::string>());
      } else if (value.is_array()) {
        language_map.entries.emplace(key, value.get<std::vector<std::string>>());
      } else {
        throw std::runtime_error("text table: bad entry " + code + "." + key);
      }
    }
  }
  return table;
}

const Translations& Lingua::translations() {
  static const Translations table = load_embedded();
  return table;
}

Lingua::Lingua() {
  const char* env = std::getenv("ZERV_LANG");
  const std::string value = platform::to_lower(env ? env : "en");
  language_ = (value == "zh" || value == "zh-cn" || value == "zh_tw") ? "zh" : "en";
}

Lingua::Lingua(std::string language) : language_(std::move(language)) {}

Entry Lingua::get(std::string_view key) const {
  const Translations& table = translations();
  auto map = table.maps.find(language_);
  if (map == table.maps.end()) map = table.maps.find("en");
  if (map != table.maps.end()) {
    auto entry = map->second.entries.find(key);
    if (entry != map->second.entries.end()) return entry->second;
  }
  return std::string(key);
}

std::string Lingua::t(std::string_view key, const std::vector<TextArg>& positional,
                      const std::vector<NamedArg>& named) const {
  for (const auto& n : named) {
    if (n.name == "key") throw std::invalid_argument("t() got multiple values for argument 'key'");
  }
  const Entry entry = get(key);
  if (const auto* list = std::get_if<std::vector<std::string>>(&entry)) {
    std::string joined;
    for (std::size_t i = 0; i < list->size(); ++i) joined += (i ? "\n" : "") + (*list)[i];
    return joined;
  }
  return fill(std::get<std::string>(entry), positional, named);
}

std::vector<std::string> Lingua::t_list(std::string_view key) const {
  Entry entry = get(key);
  if (auto* list = std::get_if<std::vector<std::string>>(&entry)) return std::move(*list);
  return {std::get<std::string>(std::move(entry))};
}

void set_language(std::string language) {
  current_instance() = std::make_unique<Lingua>(std::move(language));
}

std::string get_language() { return current_instance()->language(); }

const Lingua& current() { return *current_instance(); }

}  // namespace zerv::lingua
