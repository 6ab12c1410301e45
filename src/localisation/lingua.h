// lingua: the English/Chinese text table, the current language and the lookup t().
//
//   t("git_copy_diff_success", 42)
//   t("git_history_page_info", arg("current_page", 2), arg("total_pages", 5),
//     arg("total_commits", 93))
//
// Placeholders follow the brace replacement-field rules: "{}" takes the next positional
// argument, "{name}" a named one, "{0}" a positional one by index; "{{" and "}}" are
// literal braces. Filling is all or nothing: when any field cannot be filled, the stored
// text comes back unchanged.
#pragma once

#include <concepts>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace zerv::lingua {

// An argument in its text form. Texts stand as they are, whole numbers in decimal.
struct TextArg {
  TextArg(std::string value) : text(std::move(value)) {}
  TextArg(std::string_view value) : text(value) {}
  TextArg(const char* value) : text(value) {}
  template <std::integral I>
    requires(!std::same_as<I, bool> && !std::same_as<I, char>)
  TextArg(I value) : text(std::to_string(value)), is_number(true) {}

  std::string text;
  bool is_number = false;
};

struct NamedArg {
  std::string name;
  TextArg value;
};

// A named argument for t().
inline NamedArg arg(std::string name, TextArg value) { return {std::move(name), std::move(value)}; }

// What the table holds for one key: a text, or a list of texts (warning_details).
using Entry = std::variant<std::string, std::vector<std::string>>;

// One language's map, in the table's order, and the whole table.
struct LanguageMap {
  std::vector<std::string> keys;  // insertion order
  std::map<std::string, Entry, std::less<>> entries;
};
struct Translations {
  std::vector<std::string> languages;  // "en", "zh"
  std::map<std::string, LanguageMap, std::less<>> maps;
};

// Fills `positional` and `named` into `text`; the stored text when they cannot be filled.
std::string fill(std::string_view text, const std::vector<TextArg>& positional,
                 const std::vector<NamedArg>& named);

class Lingua {
 public:
  // The language from ZERV_LANG: "zh" for "zh", "zh-cn" or "zh_tw" in any letter case,
  // "en" for anything else or when unset.
  Lingua();
  // Exactly the given code, whatever it is; an unknown code reads the English map.
  explicit Lingua(std::string language);

  const std::string& language() const { return language_; }

  // The entry of `key`, or `key` itself when this language's map lacks it.
  Entry get(std::string_view key) const;

  // The entry with the arguments filled in. A list entry comes back as its texts joined
  // by line ends; use t_list for it.
  std::string t(std::string_view key, const std::vector<TextArg>& positional = {},
                const std::vector<NamedArg>& named = {}) const;
  // A list entry as it is stored; a text entry as a list of one.
  std::vector<std::string> t_list(std::string_view key) const;

  // The table, built once from the embedded data.
  static const Translations& translations();

 private:
  std::string language_;
};

// The process's current language.
void set_language(std::string language);
std::string get_language();
const Lingua& current();

namespace detail {
inline void collect(std::vector<TextArg>&, std::vector<NamedArg>&) {}
template <class First, class... Rest>
void collect(std::vector<TextArg>& positional, std::vector<NamedArg>& named, First&& first,
             Rest&&... rest) {
  if constexpr (std::is_same_v<std::decay_t<First>, NamedArg>) {
    named.push_back(std::forward<First>(first));
  } else {
    positional.emplace_back(std::forward<First>(first));
  }
  collect(positional, named, std::forward<Rest>(rest)...);
}
}  // namespace detail

// The text of `key` in the current language with the arguments filled in.
template <class... Args>
std::string t(std::string_view key, Args&&... args) {
  std::vector<TextArg> positional;
  std::vector<NamedArg> named;
  detail::collect(positional, named, std::forward<Args>(args)...);
  return current().t(key, positional, named);
}

// The list stored under `key` (warning_details) in the current language.
inline std::vector<std::string> t_list(std::string_view key) { return current().t_list(key); }

// Parses the table's JSON form: {"en": {key: text | [texts]}, "zh": {...}}. Throws
// std::runtime_error on a malformed table or a key that appears twice in one language.
Translations parse_translations(std::string_view json_text);

}  // namespace zerv::lingua
