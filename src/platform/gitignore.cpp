#include "platform/gitignore.h"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <unordered_map>

#include "platform/text.h"

namespace zerv::platform {
namespace {

enum class Wild { kMatch, kNoMatch, kAbortAll, kAbortToStarStar };

// The character at `pos`, advancing past it. A byte that starts no valid UTF-8 sequence
// becomes a value no real character has, so it equals only itself.
char32_t take(std::string_view s, std::size_t& pos) {
  const auto byte = static_cast<unsigned char>(s[pos]);
  if (byte < 0x80) {
    ++pos;
    return byte;
  }
  const std::size_t start = pos;
  const char32_t cp = next_code_point(s, pos);
  if (cp == 0xFFFD && s.substr(start, pos - start) != "\xEF\xBF\xBD") return 0x110000 + byte;
  return cp;
}

bool is_glob_special(char c) { return c == '*' || c == '?' || c == '[' || c == '\\'; }

bool in_posix_class(std::string_view name, char32_t c, bool& known) {
  known = true;
  const bool ascii = c < 0x80;
  const auto between = [c](char32_t lo, char32_t hi) { return c >= lo && c <= hi; };
  const bool upper = between('A', 'Z'), lower = between('a', 'z'), digit = between('0', '9');
  if (name == "alnum") return upper || lower || digit;
  if (name == "alpha") return upper || lower;
  if (name == "blank") return c == ' ' || c == '\t';
  if (name == "cntrl") return c < 0x20 || c == 0x7F;
  if (name == "digit") return digit;
  if (name == "graph") return ascii && between(0x21, 0x7E);
  if (name == "lower") return lower;
  if (name == "print") return ascii && between(0x20, 0x7E);
  if (name == "punct") return ascii && between(0x21, 0x7E) && !upper && !lower && !digit;
  if (name == "space") return c == ' ' || between('\t', '\r');
  if (name == "upper") return upper;
  if (name == "xdigit") return digit || between('a', 'f') || between('A', 'F');
  known = false;
  return false;
}

// Matches the class that starts after the "[" at `i` against `t_ch`; leaves `i` after
// the closing "]". Returns kAbortAll for a class that never closes or names an unknown
// [:class:], else kMatch or kNoMatch.
Wild match_class(std::string_view p, std::size_t& i, char32_t t_ch) {
  const std::size_t n = p.size();
  if (i >= n) return Wild::kAbortAll;
  bool negated = false;
  if (p[i] == '!' || p[i] == '^') {
    negated = true;
    ++i;
  }
  bool matched = false;
  char32_t prev = 0;
  // The first member may be "]" itself.
  for (bool first = true;; first = false) {
    if (i >= n) return Wild::kAbortAll;
    if (!first && p[i] == ']') break;
    char32_t pc = take(p, i);
    if (pc == '\\') {
      if (i >= n) return Wild::kAbortAll;
      pc = take(p, i);
      if (t_ch == pc) matched = true;
      prev = pc;
    } else if (pc == '-' && prev != 0 && i < n && p[i] != ']') {
      char32_t hi = take(p, i);
      if (hi == '\\') {
        if (i >= n) return Wild::kAbortAll;
        hi = take(p, i);
      }
      if (t_ch >= prev && t_ch <= hi) matched = true;
      prev = 0;
    } else if (pc == '[' && i < n && p[i] == ':') {
      const std::size_t name_start = i + 1;
      std::size_t close = name_start;
      while (close < n && p[close] != ']') ++close;
      if (close >= n) return Wild::kAbortAll;
      if (close == name_start || p[close - 1] != ':') {
        // No ":]": the "[" is an ordinary member and the ":" comes next.
        if (t_ch == '[') matched = true;
        prev = '[';
        continue;
      }
      bool known = false;
      if (in_posix_class(p.substr(name_start, close - 1 - name_start), t_ch, known)) {
        matched = true;
      }
      if (!known) return Wild::kAbortAll;
      i = close + 1;
      prev = 0;
    } else {
      if (t_ch == pc) matched = true;
      prev = pc;
    }
  }
  ++i;  // the closing "]"
  return matched != negated && t_ch != '/' ? Wild::kMatch : Wild::kNoMatch;
}

// git's dowild in pathname mode, on characters: `p` from `pi` against `t` from `ti`.
Wild dowild(std::string_view p, std::size_t pi, std::string_view t, std::size_t ti) {
  while (pi < p.size()) {
    const std::size_t p_at = pi;
    char32_t p_ch = take(p, pi);
    if (ti >= t.size() && p_ch != '*') return Wild::kAbortAll;
    std::size_t t_next = ti;
    const char32_t t_ch = ti < t.size() ? take(t, t_next) : 0;
    switch (p_ch) {
      case '\\':
        // A trailing "\" matches nothing.
        if (pi >= p.size()) return Wild::kNoMatch;
        p_ch = take(p, pi);
        [[fallthrough]];
      default:
        if (t_ch != p_ch) return Wild::kNoMatch;
        ti = t_next;
        continue;
      case '?':
        if (t_ch == '/') return Wild::kNoMatch;
        ti = t_next;
        continue;
      case '[': {
        const Wild result = match_class(p, pi, t_ch);
        if (result != Wild::kMatch) return result;
        ti = t_next;
        continue;
      }
      case '*':
        break;
    }

    bool match_slash = false;
    if (pi < p.size() && p[pi] == '*') {
      while (pi < p.size() && p[pi] == '*') ++pi;
      const bool after_slash = p_at == 0 || p[p_at - 1] == '/';
      const bool before_slash = pi == p.size() || p[pi] == '/' ||
                                (p[pi] == '\\' && pi + 1 < p.size() && p[pi + 1] == '/');
      if (after_slash && before_slash) {
        // "**/" may stand for no directory at all.
        if (pi < p.size() && p[pi] == '/' && dowild(p, pi + 1, t, ti) == Wild::kMatch) {
          return Wild::kMatch;
        }
        match_slash = true;
      }
    }
    if (pi == p.size()) {
      // A trailing "**" takes everything, a trailing "*" only what holds no "/".
      if (!match_slash && t.find('/', ti) != std::string_view::npos) return Wild::kNoMatch;
      return Wild::kMatch;
    }
    if (!match_slash && p[pi] == '/') {
      // One "*" before a "/" takes the rest of this name.
      const std::size_t slash = t.find('/', ti);
      if (slash == std::string_view::npos) return Wild::kNoMatch;
      ti = slash + 1;
      ++pi;
      continue;
    }
    while (ti < t.size()) {
      // A literal after the star: skip ahead to its next occurrence.
      if (!is_glob_special(p[pi])) {
        std::size_t lit_end = pi;
        const char32_t literal = take(p, lit_end);
        bool found = false;
        while (ti < t.size() && (match_slash || t[ti] != '/')) {
          std::size_t next = ti;
          if (take(t, next) == literal) {
            found = true;
            break;
          }
          ti = next;
        }
        if (!found) return Wild::kNoMatch;
      }
      const Wild matched = dowild(p, pi, t, ti);
      if (matched != Wild::kNoMatch) {
        if (!match_slash || matched != Wild::kAbortToStarStar) return matched;
      } else if (!match_slash && t[ti] == '/') {
        return Wild::kAbortToStarStar;
      }
      take(t, ti);
    }
    return Wild::kAbortAll;
  }
  return ti < t.size() ? Wild::kNoMatch : Wild::kMatch;
}

// git's trailing-blank rule: blanks at the end go, unless the last one is escaped.
std::string_view trim_trailing_blanks(std::string_view line) {
  std::size_t keep = line.size();
  std::size_t last_blank = std::string_view::npos;
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == ' ') {
      if (last_blank == std::string_view::npos) last_blank = i;
    } else if (line[i] == '\\') {
      if (++i == line.size()) return line;
      last_blank = std::string_view::npos;
    } else {
      last_blank = std::string_view::npos;
    }
  }
  if (last_blank != std::string_view::npos) keep = last_blank;
  return line.substr(0, keep);
}

// The text of `glob` before its first wildcard or escape. git compares that much of a
// path as plain text and matches only the rest with wildmatch, so a "**" right after it
// counts as standing at the start of a pattern ("b**/c" matches "bc").
std::string_view literal_prefix(std::string_view glob) {
  std::size_t end = 0;
  while (end < glob.size() && !is_glob_special(glob[end])) ++end;
  return glob.substr(0, end);
}

bool has_wildcard(std::string_view glob) {
  for (char c : glob) {
    if (is_glob_special(c)) return true;
  }
  return false;
}

// The text of `glob` after its last wildcard, escape or class: every name the glob matches
// ends with it. A "]" counts as the end of a class, whether it closes one or not.
std::string_view literal_suffix(std::string_view glob) {
  std::size_t start = glob.size();
  while (start > 0 && !is_glob_special(glob[start - 1]) && glob[start - 1] != ']') --start;
  return glob.substr(start);
}

// Pattern numbers by a fixed text that the matched text must equal, start with or end with.
class TextIndex {
 public:
  enum class Part { kWhole, kStart, kEnd };

  void add(Part part, std::string_view key, std::uint32_t pattern) {
    Buckets& buckets = part == Part::kWhole ? whole_ : part == Part::kStart ? starts_ : ends_;
    buckets[std::string(key)].push_back(pattern);
    if (part == Part::kWhole) return;
    std::vector<std::size_t>& lengths = part == Part::kStart ? start_lengths_ : end_lengths_;
    const auto at = std::lower_bound(lengths.begin(), lengths.end(), key.size());
    if (at == lengths.end() || *at != key.size()) lengths.insert(at, key.size());
  }

  // Appends the numbers of the patterns filed under a fixed text that `text` holds.
  void collect(std::string_view text, std::vector<std::uint32_t>& out) const {
    const auto take = [&out](const Buckets& buckets, std::string_view key) {
      if (const auto found = buckets.find(key); found != buckets.end()) {
        out.insert(out.end(), found->second.begin(), found->second.end());
      }
    };
    if (!whole_.empty()) take(whole_, text);
    for (const std::size_t length : start_lengths_) {
      if (length > text.size()) break;
      take(starts_, text.substr(0, length));
    }
    for (const std::size_t length : end_lengths_) {
      if (length > text.size()) break;
      take(ends_, text.substr(text.size() - length));
    }
  }

 private:
  struct Hash {
    using is_transparent = void;
    std::size_t operator()(std::string_view text) const {
      return std::hash<std::string_view>{}(text);
    }
  };
  using Buckets =
      std::unordered_map<std::string, std::vector<std::uint32_t>, Hash, std::equal_to<>>;
  Buckets whole_, starts_, ends_;
  std::vector<std::size_t> start_lengths_, end_lengths_;  // ascending, each once
};

}  // namespace

struct GitignoreMatcher::Pattern {
  enum Kind {
    kLiteral,  // no wildcard: the name or path is `literal`
    kSuffix,   // "*" then no wildcard: the name ends with `literal`
    kGlob,
  };
  std::string glob;
  std::string literal;  // kLiteral and kSuffix: the fixed text; kGlob: the plain start
  Kind kind = kGlob;
  bool negated = false;
  bool directory_only = false;  // written with a trailing "/"
  bool anchored = false;        // holds a "/": matched against the whole path from the root

  bool matches_name(std::string_view name) const {
    switch (kind) {
      case kLiteral:
        return name == literal;
      case kSuffix:
        return name.ends_with(literal);
      default:
        return wildmatch(glob, name);
    }
  }

  bool matches(std::string_view path) const {
    // The path itself counts unless the pattern only names directories; its leading
    // directories always count.
    if (anchored) {
      if (!path.starts_with(literal)) return false;
      if (kind == kLiteral) {
        return path.size() > literal.size() ? path[literal.size()] == '/' : !directory_only;
      }
      const std::string_view rest = std::string_view(glob).substr(literal.size());
      const std::string_view path_rest = path.substr(literal.size());
      for (std::size_t end = path_rest.find('/');; end = path_rest.find('/', end + 1)) {
        if (end == std::string_view::npos) return !directory_only && wildmatch(rest, path_rest);
        if (wildmatch(rest, path_rest.substr(0, end))) return true;
      }
    }
    std::size_t start = 0;
    while (true) {
      const std::size_t end = path.find('/', start);
      if (end == std::string_view::npos) {
        return !directory_only && matches_name(path.substr(start));
      }
      if (matches_name(path.substr(start, end - start))) return true;
      start = end + 1;
    }
  }
};

struct GitignoreMatcher::Index {
  TextIndex names;                        // patterns without "/", by any one name of the path
  TextIndex roots;                        // rooted patterns, by the first name of the path
  std::vector<std::uint32_t> everywhere;  // patterns with no fixed text to look up

  void add(const Pattern& pattern, std::uint32_t number) {
    if (!pattern.anchored) return add_by_name(pattern.glob, number);
    // The path starts with the plain start: that start up to its first "/" is the path's
    // first name, and a start without "/" begins it.
    const std::string_view start = pattern.literal;
    const std::size_t slash = start.find('/');
    if (slash != std::string_view::npos) {
      roots.add(TextIndex::Part::kWhole, start.substr(0, slash), number);
    } else if (pattern.kind == Pattern::kLiteral) {
      roots.add(TextIndex::Part::kWhole, start, number);
    } else if (!start.empty()) {
      roots.add(TextIndex::Part::kStart, start, number);
    } else if (constexpr std::string_view kAnyDirectories = "**/";
               pattern.glob.starts_with(kAnyDirectories)) {
      // What follows "**/" up to the next "/" matches one whole name of the path.
      const std::string_view rest = std::string_view(pattern.glob).substr(kAnyDirectories.size());
      add_by_name(rest.substr(0, rest.find('/')), number);
    } else {
      everywhere.push_back(number);
    }
  }

  // Files a pattern that matches one whole name of a path (`glob` holds no "/") by that
  // name, its fixed start or its fixed end, whichever is longest.
  void add_by_name(std::string_view glob, std::uint32_t number) {
    if (!glob.empty() && !has_wildcard(glob)) {
      return names.add(TextIndex::Part::kWhole, glob, number);
    }
    const std::string_view start = literal_prefix(glob);
    const std::string_view end = literal_suffix(glob);
    if (start.empty() && end.empty()) {
      everywhere.push_back(number);
    } else if (start.size() >= end.size()) {
      names.add(TextIndex::Part::kStart, start, number);
    } else {
      names.add(TextIndex::Part::kEnd, end, number);
    }
  }

  // The numbers of the patterns that may match `path`, highest first, each once.
  void candidates(std::string_view path, std::vector<std::uint32_t>& out) const {
    out.assign(everywhere.begin(), everywhere.end());
    roots.collect(path.substr(0, path.find('/')), out);
    for (std::size_t start = 0;;) {
      const std::size_t end = path.find('/', start);
      names.collect(path.substr(start, end - start), out);
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    std::sort(out.begin(), out.end(), std::greater<>());
    out.erase(std::unique(out.begin(), out.end()), out.end());
  }
};

GitignoreMatcher::GitignoreMatcher(const std::vector<std::string>& lines) {
  for (const std::string& line : lines) {
    if (line.empty() || line[0] == '#') continue;
    std::string_view text = trim_trailing_blanks(line);
    Pattern pattern;
    if (!text.empty() && text[0] == '!') {
      pattern.negated = true;
      text.remove_prefix(1);
    }
    if (!text.empty() && text.back() == '/') {
      pattern.directory_only = true;
      text.remove_suffix(1);
    }
    pattern.anchored = text.find('/') != std::string_view::npos;
    if (!text.empty() && text[0] == '/') text.remove_prefix(1);
    if (text.empty()) continue;
    pattern.glob = std::string(text);
    if (!has_wildcard(text)) {
      pattern.kind = Pattern::kLiteral;
      pattern.literal = pattern.glob;
    } else if (text[0] == '*' && text.size() > 1 && !has_wildcard(text.substr(1)) &&
               !pattern.anchored) {
      pattern.kind = Pattern::kSuffix;
      pattern.literal = std::string(text.substr(1));
    } else {
      pattern.literal = pattern.anchored ? std::string(literal_prefix(text)) : std::string();
    }
    patterns_.push_back(std::move(pattern));
  }
  auto index = std::make_unique<Index>();
  for (std::size_t i = 0; i < patterns_.size(); ++i) {
    index->add(patterns_[i], static_cast<std::uint32_t>(i));
  }
  index_ = std::move(index);
}

GitignoreMatcher::~GitignoreMatcher() = default;
GitignoreMatcher::GitignoreMatcher(GitignoreMatcher&&) noexcept = default;
GitignoreMatcher& GitignoreMatcher::operator=(GitignoreMatcher&&) noexcept = default;

bool GitignoreMatcher::is_excluded(std::string_view path) const {
  if (patterns_.empty()) return false;
  // The last pattern that matches decides: the candidates are tried from the last one on.
  thread_local std::vector<std::uint32_t> candidates;
  index_->candidates(path, candidates);
  for (const std::uint32_t number : candidates) {
    const Pattern& pattern = patterns_[number];
    if (pattern.matches(path)) return !pattern.negated;
  }
  return false;
}

std::size_t GitignoreMatcher::size() const { return patterns_.size(); }

bool wildmatch(std::string_view glob, std::string_view text) {
  return dowild(glob, 0, text, 0) == Wild::kMatch;
}

}  // namespace zerv::platform
