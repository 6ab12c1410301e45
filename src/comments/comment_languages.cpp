/*
 * Holds the extraction's language table: file suffixes mapped to languages, and each language's
 * line and block regex patterns, both looked up by linear scan. compiled() turns one table entry
 * into regexes once per entry under std::call_once, after checking that its line patterns cannot
 * match across line ends. Block patterns are compiled with the dot-all and multiline flags.
 * patterns_for_name and get_language both lower-case the suffix with lower_suffix before the
 * lookup, so ".PY" maps like ".py".
 */
#include "comments/comment_languages.h"

#include <array>
#include <cctype>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>

#include "platform/paths.h"

namespace zerv::remark_harvest {

namespace {

using std::string_view_literals::operator""sv;

// Keys are lower case and compared exactly, and the first match wins. ".r" maps to "r", which has
// no entry in kPatterns, so such files get no patterns.
constexpr std::array<ExtensionEntry, 59> kExtensions{{
    {".py", "python"},     {".php", "php"},       {".cs", "csharp"},      {".java", "java"},
    {".js", "javascript"}, {".ts", "typescript"}, {".jsx", "javascript"}, {".tsx", "typescript"},
    {".c", "c"},           {".cpp", "cpp"},       {".cc", "cpp"},         {".cxx", "cpp"},
    {".h", "c"},           {".hpp", "cpp"},       {".go", "go"},          {".rust", "rust"},
    {".rs", "rust"},       {".swift", "swift"},   {".kotlin", "kotlin"},  {".scala", "scala"},
    {".rb", "ruby"},       {".pl", "perl"},       {".sh", "shell"},       {".bash", "shell"},
    {".zsh", "shell"},     {".fish", "shell"},    {".sql", "sql"},        {".html", "html"},
    {".htm", "html"},      {".xml", "xml"},       {".css", "css"},        {".scss", "scss"},
    {".sass", "sass"},     {".less", "less"},     {".vue", "vue"},        {".dart", "dart"},
    {".lua", "lua"},       {".r", "r"},           {".m", "matlab"},       {".nim", "nim"},
    {".zig", "zig"},       {".odin", "odin"},     {".v", "vlang"},        {".jl", "julia"},
    {".hs", "haskell"},    {".ml", "ocaml"},      {".fs", "fsharp"},      {".ex", "elixir"},
    {".exs", "elixir"},    {".erl", "erlang"},    {".elm", "elm"},        {".purs", "purescript"},
    {".idr", "idris"},     {".agda", "agda"},     {".pt", "prolog"},      {".lsp", "lisp"},
    {".cl", "lisp"},       {".scm", "scheme"},    {".rkt", "racket"},
}};

// Line patterns: a marker and the rest of the line.
constexpr std::array kHashLine{R"(#(.*))"sv};
// In each line pattern, group 1 captures the rest of the line after the marker.
constexpr std::array kSlashLine{R"(//(.*))"sv};
constexpr std::array kDashLine{R"(--(.*))"sv};
constexpr std::array kPercentLine{R"(%(.*))"sv};
constexpr std::array kSemicolonLine{R"(;(.*))"sv};
// PHP gets two line patterns, tried as separate regexes.
constexpr std::array kSlashThenHashLine{R"(//(.*))"sv, R"(#(.*))"sv};
// Parenthesis-star comments, used per line by one language and over lines by another.
constexpr std::array kParenStar{R"(\(\*(.*?)\*\))"sv};

// Block patterns: an opening marker, the shortest text, a closing marker.
constexpr std::array kSlashStar{R"(/\*(.*?)\*/)"sv};
// The lazy "(.*?)" ends each match at the nearest closing quotes, so two docstrings in one text
// stay apart.
constexpr std::array kTripleQuotes{R"p("""(.*?)""")p"sv, R"('''(.*?)''')"sv};
constexpr std::array kMarkup{R"(<!--(.*?)-->)"sv};
constexpr std::array kBeginEnd{R"(=begin(.*?)=end)"sv};
constexpr std::array kDashBrackets{R"(--\[\[(.*?)\]\])"sv};
constexpr std::array kBraceDash{R"(\{-(.*?)-\})"sv};
constexpr std::array kHashEquals{R"(#=(.*?)=#)"sv};
constexpr std::array kPercentBrace{R"(%\{(.*?)\}%)"sv};
constexpr std::array kHashBracket{R"(#\[(.*?)\]#)"sv};
constexpr std::array kSlashStarThenMarkup{R"(/\*(.*?)\*/)"sv, R"(<!--(.*?)-->)"sv};
// POD runs from an "=" to the shortest following "=cut".
constexpr std::array kPod{R"(=(.*?)=cut)"sv};

// This empty span serves languages that have no line patterns or no block patterns.
constexpr std::span<const std::string_view> kNone{};

// patterns_of returns a pointer into this array, and compiled() relies on that to find its slot.
const std::array<LanguagePatterns, 45> kPatterns{{
    {"python", kHashLine, kTripleQuotes},
    {"php", kSlashThenHashLine, kSlashStar},
    {"csharp", kSlashLine, kSlashStar},
    {"java", kSlashLine, kSlashStar},
    {"javascript", kSlashLine, kSlashStar},
    {"typescript", kSlashLine, kSlashStar},
    {"c", kSlashLine, kSlashStar},
    {"cpp", kSlashLine, kSlashStar},
    {"go", kSlashLine, kSlashStar},
    {"rust", kSlashLine, kSlashStar},
    {"swift", kSlashLine, kSlashStar},
    {"kotlin", kSlashLine, kSlashStar},
    {"ruby", kHashLine, kBeginEnd},
    {"shell", kHashLine, kNone},
    {"sql", kDashLine, kSlashStar},
    {"html", kNone, kMarkup},
    {"xml", kNone, kMarkup},
    {"css", kNone, kSlashStar},
    {"scss", kSlashLine, kSlashStar},
    {"dart", kSlashLine, kSlashStar},
    {"lua", kDashLine, kDashBrackets},
    {"scala", kSlashLine, kSlashStar},
    {"haskell", kDashLine, kBraceDash},
    {"elixir", kHashLine, kNone},
    {"erlang", kPercentLine, kNone},
    {"lisp", kSemicolonLine, kNone},
    {"scheme", kSemicolonLine, kNone},
    {"racket", kSemicolonLine, kNone},
    {"julia", kHashLine, kHashEquals},
    {"matlab", kPercentLine, kPercentBrace},
    {"nim", kHashLine, kHashBracket},
    {"zig", kSlashLine, kNone},
    {"odin", kSlashLine, kSlashStar},
    {"vlang", kSlashLine, kSlashStar},
    {"ocaml", kParenStar, kNone},
    {"fsharp", kSlashLine, kParenStar},
    {"elm", kDashLine, kBraceDash},
    {"purescript", kDashLine, kBraceDash},
    {"idris", kDashLine, kBraceDash},
    {"agda", kDashLine, kBraceDash},
    {"prolog", kPercentLine, kSlashStar},
    {"vue", kSlashLine, kSlashStarThenMarkup},
    {"less", kNone, kSlashStar},
    {"sass", kSlashLine, kSlashStar},
    {"perl", kHashLine, kPod},
}};

// True when a line pattern finds the same matches in the whole text as in each line
// alone: it has no anchors, classes, lookarounds or letter escapes, so without the
// dot-all flag no match can cross or depend on a line end. Every line pattern of the
// table has this form, which lets one search over the text replace one per line.
bool matches_within_lines(std::string_view pattern) {
  // For example, "\(\*(.*?)\*\)" passes: each backslash escapes punctuation and is skipped
  // together with that character.
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      // A backslash before a letter or digit could stand for a class such as \s or \n and match a
      // line end, or for an anchor such as \b.
      if (i + 1 < pattern.size() && std::isalnum(static_cast<unsigned char>(pattern[i + 1]))) {
        return false;
      }
      ++i;
      continue;
    }
    // A bracket class could hold a line end, and ^ or $ would depend on where lines start and end.
    if (c == '[' || c == '^' || c == '$' || c == '\n') return false;
    // "(?" begins lookarounds, flag groups and non-capturing groups, all of which are refused
    // alike.
    if (c == '(' && i + 1 < pattern.size() && pattern[i + 1] == '?') return false;
  }
  return true;
}

}  // namespace

// The slot comes from the entry's address, so `entry` must be an element of kPatterns; any other
// LanguagePatterns would index outside `table`.
const CompiledPatterns& compiled(const LanguagePatterns& entry) {
  struct LazyPatterns {
    std::once_flag once;
    CompiledPatterns patterns;
  };
  static std::array<LazyPatterns, kPatterns.size()> table;
  LazyPatterns& lazy = table[static_cast<std::size_t>(&entry - kPatterns.data())];
  // If the lambda throws, std::call_once leaves the flag unset, and the next call compiles again
  // and throws again.
  std::call_once(lazy.once, [&] {
    CompiledPatterns patterns;
    for (std::string_view p : entry.single_line) {
      if (!matches_within_lines(p)) {
        throw std::logic_error("line pattern can match across lines: " + std::string(p));
      }
      patterns.single_line.push_back(&platform::Regex::cached(p));
    }
    for (std::string_view p : entry.multiline) {
      // Dot-all lets a block comment span lines.
      patterns.multiline.push_back(
          &platform::Regex::cached(p, platform::kRegexDotAll | platform::kRegexMultiline));
    }
    // The patterns are filled in a local first, so a throw from a line-pattern check leaves the
    // slot empty.
    lazy.patterns = std::move(patterns);
  });
  return lazy.patterns;
}

std::string lower_suffix(std::string_view suffix) {
  // In UTF-8 the Kelvin sign takes three bytes; a match appends 'k' and skips the other two bytes.
  constexpr std::string_view kKelvin = "\u212A";
  std::string lower;
  lower.reserve(suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (suffix.substr(i, kKelvin.size()) == kKelvin) {
      lower.push_back('k');
      i += kKelvin.size() - 1;
    } else {
      const char c = suffix[i];
      // Bytes other than 'A' to 'Z', including the bytes of other non-ASCII characters, are copied
      // unchanged.
      lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }
  return lower;
}

const CompiledPatterns* patterns_for_name(std::string_view name) {
  const std::string_view suffix = platform::name_suffix(name);
  // A name without a suffix yields nullptr before any lookup.
  if (suffix.empty()) return nullptr;
  const std::optional<std::string_view> language =
      RemarkHarvest::language_of_suffix(lower_suffix(suffix));
  if (!language) return nullptr;
  const LanguagePatterns* patterns = RemarkHarvest::patterns_of(*language);
  // This is null for a listed language that has no pattern entry, and otherwise the entry is
  // compiled on first use.
  return patterns == nullptr ? nullptr : &compiled(*patterns);
}

// These spans expose the two static arrays without copying them.
const std::span<const ExtensionEntry> RemarkHarvest::SUPPORTED_EXTENSIONS = kExtensions;
const std::span<const LanguagePatterns> RemarkHarvest::COMMENT_PATTERNS = kPatterns;

std::optional<std::string_view> RemarkHarvest::language_of_suffix(std::string_view suffix) {
  for (const ExtensionEntry& entry : kExtensions) {
    // The comparison is exact, so callers lower-case the suffix first.
    if (entry.extension == suffix) return entry.language;
  }
  return std::nullopt;
}

const LanguagePatterns* RemarkHarvest::patterns_of(std::string_view language) {
  for (const LanguagePatterns& entry : kPatterns) {
    if (entry.language == language) return &entry;
  }
  return nullptr;
}

// Only the file name's suffix decides the language; the rest of the path and the file's contents
// are not read.
std::optional<std::string_view> RemarkHarvest::get_language(const fs::path& file_path) {
  const std::string name = platform::file_name_of(file_path);
  const std::string_view suffix = platform::name_suffix(name);
  if (suffix.empty()) return std::nullopt;
  return language_of_suffix(lower_suffix(suffix));
}

}  // namespace zerv::remark_harvest
