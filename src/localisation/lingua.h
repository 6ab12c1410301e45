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
//
// The text arguments of t() are taken for outside text (an AI reply, a file or commit name,
// a service's error, a typed answer) and filled in as shown_quote() makes them: nothing
// needs remembering for a new line to reach the screen harmless. Outside words that must be
// read to their end (git's errors and advice) are marked whole(): harmless, not cut. Text
// the program wrote itself that must keep its bytes (colour codes, its own formatted lines,
// a file's content) is marked raw():
//
//   t("brief_forge_read_file_error", entry, description)   // both quoted safely
//   t("git_push_error", whole(git_error))                   // safely, not cut
//   t("config_file_location", raw(path_line))              // as it stands
#pragma once

#include <concepts>
#include <map>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

namespace zerv::lingua {

// The longest quote of outside text that shown_quote() gives, in characters.
inline constexpr std::size_t kQuoteLimit = 200;

// Outside text as the screen may show it: every configured key (AI_API_KEY and
// EMBEDDING_API_KEY, as set at the moment) masked as "***" in any form it takes, then
// each control character other than line feed and tab written as a visible escape. For
// text shown whole: a listing's lines, an answer, an error line's own text.
std::string shown(std::string_view text);
// The same on one line: line breaks escaped too (platform::shown_on_one_line), for outside
// text that a line shows whole, such as a file or directory name.
std::string shown_on_one_line(std::string_view text);
// The same, cut to at most kQuoteLimit characters after masking, with line breaks escaped
// too (platform::shown_on_one_line): for outside text quoted inside a message, so a reply of
// any size gives one short line.
std::string shown_quote(std::string_view text);

// Whether `text` holds a configured key in any form that shown() masks.
bool holds_key(std::string_view text);

// A text argument that t() fills in as it stands (see above).
struct Raw {
  std::string text;
};
inline Raw raw(std::string text) { return {std::move(text)}; }

// A text argument that t() fills in made harmless as shown() makes it, but not cut: for
// words whose end matters, such as git's own errors and advice.
struct Whole {
  std::string text;
};
inline Whole whole(std::string text) { return {std::move(text)}; }

// An argument in its text form: whole numbers in decimal, texts as they stand until t()
// quotes them (unless raw) or shows them whole.
struct TextArg {
  TextArg(Raw value) : text(std::move(value.text)), is_raw(true) {}
  TextArg(Whole value) : text(std::move(value.text)), is_whole(true) {}
  TextArg(std::string value) : text(std::move(value)) {}
  TextArg(std::string_view value) : text(value) {}
  TextArg(const char* value) : text(value) {}
  template <std::integral I>
  requires(!std::same_as<I, bool> && !std::same_as<I, char>) TextArg(I value)
      : text(std::to_string(value)), is_number(true) {}

  std::string text;
  bool is_number = false;
  bool is_raw = false;
  bool is_whole = false;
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

// Fills `positional` and `named` into `text`, text arguments through shown_quote() unless
// raw; the stored text when they cannot be filled. Every lookup of a text table fills
// through it.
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

  // The entry with the arguments filled in (see fill). A list entry comes back as its
  // texts joined by line ends; use t_list for it.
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
