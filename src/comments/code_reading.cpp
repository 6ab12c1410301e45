#include "comments/code_reading.h"

#include <algorithm>
#include <array>

#include "platform/text.h"

namespace zerv::remark_planter {
namespace {

using Mode = ReadState::Mode;

// One line as the language reads it.
struct LineReading {
  // The code: runs of blanks and comments each as one blank, strings as written, the
  // content of strings that the extraction lists as comments left out.
  std::string code;
  // Those left-out contents, with the string's prefix, in order.
  struct CommentString {
    std::string prefix;
    std::string text;
    bool operator==(const CommentString&) const = default;
  };
  std::vector<CommentString> comment_strings;
  // The comments read on the line, in byte columns: each is `placed` when it starts at the
  // line's start or after a blank, or goes on from the line before.
  struct CommentSpan {
    std::size_t start = 0;
    std::size_t end = 0;
    bool placed = false;
  };
  std::vector<CommentSpan> comments;
  bool translated = false;  // read after escapes were replaced: columns are not the line's
  ReadState at_end;
};

// How a language reads an apostrophe outside strings and comments.
enum class Apostrophe : std::uint8_t {
  kString,     // like a double quote
  kChar,       // 'x' or '\n' is a character literal; otherwise it is code (a lifetime, a
               // type variable, a prime in a name)
  kTranspose,  // after a name or a closing bracket an operator, else a string (MATLAB) or a
               // character literal
  kCode,       // never a quote
};

// How backquotes read.
enum class Backquote : std::uint8_t { kCode, kRaw, kEscaped };

// Rules that only some languages have.
enum Feature : std::uint32_t {
  kTrigraphs = 1u << 0,          // "??/" is a backslash, read before anything else
  kJavaEscapes = 1u << 1,        // "\uXXXX" is the character, read before anything else
  kPhpTags = 1u << 2,            // code lies between "<?php" and "?>", even in a line comment
  kCommentStrings = 1u << 3,     // strings and character literals are read inside comments
  kLongBrackets = 1u << 4,       // Lua's --[==[ comments ]==] and [==[ strings ]==]
  kPythonStrings = 1u << 5,      // prefixes; triple-quoted strings are listed as comments
  kRustStrings = 1u << 6,        // r#"raw"#, b'x'
  kCppRawStrings = 1u << 7,      // R"delim(raw)delim"
  kShellWords = 1u << 8,         // "#" opens a comment at a word's start only; "\" quotes
  kHaskellDashes = 1u << 9,      // "--" opens a comment unless it is part of an operator
  kZigLineStrings = 1u << 10,    // "\\" opens a string to the line's end
  kLispChars = 1u << 11,         // #\x is a character
  kDollarChars = 1u << 12,       // $x is a character (Erlang)
  kQuestionChars = 1u << 13,     // ?x is a character (Ruby, Elixir)
  kPrologChars = 1u << 14,       // 0'x is a character code
  kMatlab = 1u << 15,            // "..." ends the code of a line; %{ and %} on lines alone
  kRubyBlocks = 1u << 16,        // =begin and =end at a line's start
  kVerbatimStrings = 1u << 17,   // @"raw"
  kSwiftRawStrings = 1u << 18,   // #"raw"#
  kDigitSeparators = 1u << 19,   // 1'000 (C++)
  kContinueComments = 1u << 20,  // a backslash ending a line comment continues it, blanks
                                 // after the backslash included (C, C++)
};

struct Lexicon {
  std::string_view language;
  std::string_view line1, line2;  // openers of comments to the line's end
  std::string_view open, close;   // a block comment
  bool nests = false;
  Apostrophe apostrophe = Apostrophe::kString;
  bool strings_span_lines = false;
  bool escapes = true;       // a backslash escapes the next character in a string
  std::string_view triples;  // quote characters that also open triple-quoted strings
  Backquote backquote = Backquote::kCode;
  bool continuation = false;  // a backslash ending a line of code continues it
  std::uint32_t features = 0;
  // For a second reading of a language: a line without any of these characters, read from
  // the same state, reads as in the row before.
  std::string_view differs_on;
};

constexpr std::uint32_t kC = kContinueComments | kTrigraphs;
constexpr std::uint32_t kCpp = kC | kCppRawStrings | kDigitSeparators;
constexpr auto S = Apostrophe::kString;
constexpr auto Ch = Apostrophe::kChar;

// The rules that several languages share, and a row of them for one language.
constexpr Lexicon kDashBrace{
    "", "--", "", "{-", "-}", true, Ch, false, true, "", Backquote::kCode, false, kHaskellDashes};
constexpr Lexicon kLisp{
    "",    ";",       "", "#|", "|#", true, Apostrophe::kCode, true, true, "", Backquote::kCode,
    false, kLispChars};
constexpr Lexicon named(Lexicon lex, std::string_view language, std::string_view triples = "") {
  lex.language = language;
  lex.triples = triples;
  return lex;
}

// One row per reading. A language with two rows is read both ways, and a rewrite must pass
// both: compilers differ there (trigraphs in C's ISO and GNU modes; nested comments and
// backslash escapes in SQL dialects).
constexpr std::array kLexicons = std::to_array<Lexicon>({
    {"python", "#", "", "", "", false, S, false, true, "\"'", Backquote::kCode, true,
     kPythonStrings},
    {"javascript", "//", "", "/*", "*/", false, S, false, true, "", Backquote::kEscaped},
    {"typescript", "//", "", "/*", "*/", false, S, false, true, "", Backquote::kEscaped},
    {"java", "//", "", "/*", "*/", false, S, false, true, "\"", Backquote::kCode, false,
     kJavaEscapes},
    {"c", "//", "", "/*", "*/", false, S, false, true, "", Backquote::kCode, true, kC},
    {"c", "//", "", "/*", "*/", false, S, false, true, "", Backquote::kCode, true, kC & ~kTrigraphs,
     "?"},
    {"cpp", "//", "", "/*", "*/", false, S, false, true, "", Backquote::kCode, true, kCpp},
    {"cpp", "//", "", "/*", "*/", false, S, false, true, "", Backquote::kCode, true,
     kCpp & ~kTrigraphs, "?"},
    {"csharp", "//", "", "/*", "*/", false, S, false, true, "\"", Backquote::kCode, false,
     kVerbatimStrings},
    {"php", "//", "#", "/*", "*/", false, S, true, true, "", Backquote::kEscaped, false, kPhpTags},
    {"go", "//", "", "/*", "*/", false, S, false, true, "", Backquote::kRaw},
    {"rust", "//", "", "/*", "*/", true, Ch, true, true, "", Backquote::kCode, false, kRustStrings},
    {"swift", "//", "", "/*", "*/", true, Apostrophe::kCode, false, true, "\"", Backquote::kCode,
     false, kSwiftRawStrings},
    {"kotlin", "//", "", "/*", "*/", true, Ch, false, true, "\""},
    {"scala", "//", "", "/*", "*/", true, Ch, false, true, "\""},
    {"ruby", "#", "", "", "", false, S, true, true, "", Backquote::kEscaped, false,
     kQuestionChars | kRubyBlocks},
    {"shell", "#", "", "", "", false, S, true, true, "", Backquote::kEscaped, true, kShellWords},
    {"sql", "--", "", "/*", "*/", false, S, true, false, ""},
    {"sql", "--", "", "/*", "*/", true, S, true, true, "", Backquote::kCode, false, 0, "/\\"},
    {"dart", "//", "", "/*", "*/", true, S, false, true, "\"'"},
    {"lua", "--", "", "", "", false, S, false, true, "", Backquote::kCode, false, kLongBrackets},
    named(kDashBrace, "haskell"),
    {"elixir", "#", "", "", "", false, S, true, true, "\"'", Backquote::kCode, false,
     kQuestionChars},
    {"erlang", "%", "", "", "", false, S, true, true, "", Backquote::kCode, false, kDollarChars},
    named(kLisp, "lisp"),
    named(kLisp, "scheme"),
    named(kLisp, "racket"),
    {"julia", "#", "", "#=", "=#", true, Apostrophe::kTranspose, true, true, "\"",
     Backquote::kEscaped},
    {"matlab", "%", "", "", "", false, Apostrophe::kTranspose, false, false, "", Backquote::kCode,
     false, kMatlab},
    {"nim", "#", "", "#[", "]#", true, Ch, false, true, "\""},
    {"zig", "//", "", "", "", false, Ch, false, true, "", Backquote::kCode, false, kZigLineStrings},
    {"odin", "//", "", "/*", "*/", true, Ch, false, true, "", Backquote::kRaw},
    {"vlang", "//", "", "/*", "*/", true, S, false, true, "", Backquote::kRaw},
    named(kDashBrace, "elm", "\""),
    named(kDashBrace, "purescript", "\""),
    named(kDashBrace, "idris", "\""),
    named(kDashBrace, "agda"),
    {"prolog", "%", "", "/*", "*/", false, S, true, true, "", Backquote::kCode, false,
     kPrologChars},
    {"ocaml", "", "", "(*", "*)", true, Ch, true, true, "", Backquote::kCode, false,
     kCommentStrings},
    {"fsharp", "//", "", "(*", "*)", true, Ch, true, true, "\"", Backquote::kCode, false,
     kVerbatimStrings},
});

bool is_name_char(char c) {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' ||
         static_cast<unsigned char>(c) >= 0x80;
}

bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\f' || c == '\v' || c == '\r'; }

bool all_blank(std::string_view text) { return std::all_of(text.begin(), text.end(), is_blank); }

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

// "??/" and the other trigraphs replaced by the characters they stand for.
std::string without_trigraphs(std::string_view line) {
  static constexpr std::string_view kFrom = "=/'()!<>-";
  static constexpr std::string_view kTo = "#\\^[]|{}~";
  std::string out;
  out.reserve(line.size());
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '?' && i + 2 < line.size() && line[i + 1] == '?') {
      if (const std::size_t at = kFrom.find(line[i + 2]); at != std::string_view::npos) {
        out += kTo[at];
        i += 2;
        continue;
      }
    }
    out += line[i];
  }
  return out;
}

// Java's Unicode escapes replaced by their characters; a line end among them becomes "\n".
std::string without_java_escapes(std::string_view line) {
  std::string out;
  out.reserve(line.size());
  std::size_t backslashes = 0;  // contiguous backslashes just before, as written
  for (std::size_t i = 0; i < line.size(); ++i) {
    if (line[i] == '\\' && backslashes % 2 == 0 && i + 1 < line.size() && line[i + 1] == 'u') {
      std::size_t j = i + 1;
      while (j < line.size() && line[j] == 'u') ++j;
      if (j + 4 <= line.size() && std::all_of(line.begin() + j, line.begin() + j + 4, is_hex)) {
        const auto value =
            static_cast<char32_t>(std::stoul(std::string(line.substr(j, 4)), nullptr, 16));
        if (value == '\r' || value == '\n') {
          out += '\n';
        } else if (value >= 0xD800 && value <= 0xDFFF) {
          out += line.substr(i, j + 4 - i);  // half of a pair: no delimiter
        } else {
          platform::append_utf8(out, value);
        }
        i = j + 3;
        backslashes = 0;
        continue;
      }
    }
    backslashes = line[i] == '\\' ? backslashes + 1 : 0;
    out += line[i];
  }
  return out;
}

// The code of a line as it is read: blanks and comments as one blank between pieces.
class CodeText {
 public:
  explicit CodeText(LineReading& out) : out_(out) {}
  void blank() { blank_ = true; }
  void put(std::string_view text) {
    if (blank_ && !out_.code.empty()) out_.code += ' ';
    blank_ = false;
    out_.code += text;
  }
  void put(char c) { put(std::string_view(&c, 1)); }
  void line_break() {
    out_.code += '\n';
    blank_ = false;
  }

 private:
  LineReading& out_;
  bool blank_ = false;
};

// Reads the pieces of one line (more than one only where an escape stood for a line end).
class LineReader {
 public:
  LineReader(const Lexicon& lex, LineReading& out) : lex_(lex), out_(out), code_(out) {}

  void read(std::string_view piece) {
    text_ = piece;
    i_ = 0;
    ReadState& st = out_.at_end;
    st.continued = false;
    if (st.mode == Mode::kString && st.comment_like) {
      out_.comment_strings.push_back({st.prefix, {}});
    }
    if (has(kMatlab) || has(kRubyBlocks)) {
      if (read_line_block()) {
        out_.comments.push_back({0, text_.size(), true});
        return;
      }
    }
    if (st.mode == Mode::kBlockComment || st.mode == Mode::kLineComment) open_comment(true);
    // One step for each mode, in the order of the modes.
    using Step = void (LineReader::*)();
    static constexpr std::array<Step, 6> kSteps = {
        &LineReader::read_code,         &LineReader::read_string, &LineReader::read_block_comment,
        &LineReader::read_line_comment, &LineReader::skip_line,   &LineReader::read_outside_code};
    while (i_ < text_.size()) {
      const Step step = kSteps.at(static_cast<std::size_t>(st.mode));
      (this->*step)();
    }
    if (open_comment_) out_.comments.back().end = text_.size();
    open_comment_ = false;
    end_line();
  }

  CodeText& code() { return code_; }

 private:
  bool has(Feature feature) const { return (lex_.features & feature) != 0; }
  // A comment starts at the current place (or went on from the line before). One after
  // nothing but a byte-order mark starts its line.
  void open_comment(bool continued) {
    const bool line_start = i_ == 0 || (i_ == 3 && text_.starts_with("\xEF\xBB\xBF"));
    out_.comments.push_back({i_, text_.size(), continued || line_start || is_blank(prev())});
    open_comment_ = true;
  }
  void close_comment() {
    if (open_comment_) out_.comments.back().end = i_;
    open_comment_ = false;
  }
  bool at(std::string_view what) const {
    return !what.empty() && text_.compare(i_, what.size(), what) == 0;
  }
  char prev() const { return i_ == 0 ? '\0' : text_[i_ - 1]; }
  char next(std::size_t ahead = 1) const {
    return i_ + ahead < text_.size() ? text_[i_ + ahead] : '\0';
  }
  // The rest of the line from `from` is a line continuation: a backslash and nothing after
  // it (blanks after it too where the language allows them).
  bool continues_at(std::size_t from) const {
    if (from >= text_.size() || text_[from] != '\\') return false;
    const std::string_view rest = text_.substr(from + 1);
    return rest.empty() || (has(kContinueComments) && all_blank(rest));
  }
  bool line_continues() const {
    const std::size_t last =
        has(kContinueComments) ? text_.find_last_not_of(" \t\f\v\r") : text_.size() - 1;
    if (last == std::string_view::npos || text_[last] != '\\') return false;
    return continues_at(last);
  }

  // A line that opens or closes a block of its own; true when it was one (or lies inside).
  bool read_line_block() {
    ReadState& st = out_.at_end;
    const std::string_view trimmed = platform::strip_view(text_);
    const auto word_at_start = [&](std::string_view word) {
      return text_.starts_with(word) &&
             (text_.size() == word.size() || is_blank(text_[word.size()]));
    };
    const bool opens = has(kMatlab) ? trimmed == "%{" : word_at_start("=begin");
    const bool closes = has(kMatlab) ? trimmed == "%}" : word_at_start("=end");
    if (st.mode == Mode::kLineBlock) {
      if (opens && has(kMatlab)) ++st.depth;
      if (closes && --st.depth == 0) st.mode = Mode::kCode;
      code_.blank();
      return true;
    }
    if (st.mode == Mode::kCode && opens) {
      st.mode = Mode::kLineBlock;
      st.depth = 1;
      code_.blank();
      return true;
    }
    return false;
  }

  void read_code() {
    ReadState& st = out_.at_end;
    const char c = text_[i_];
    if (has(kPhpTags) && at("?>")) {
      code_.put("?>");
      i_ += 2;
      st.mode = Mode::kOutsideCode;
      return;
    }
    if (is_blank(c)) {
      code_.blank();
      ++i_;
      return;
    }
    if (c == '\\' && lex_.continuation && continues_at(i_)) {
      st.continued = true;
      i_ = text_.size();
      return;
    }
    if (has(kLongBrackets) && (at("--[") || c == '[')) {
      const bool comment = c == '-';
      const std::size_t from = comment ? i_ + 2 : i_;
      std::size_t j = from + 1;
      while (j < text_.size() && text_[j] == '=') ++j;
      if (j < text_.size() && text_[j] == '[') {
        std::string close = "]" + std::string(j - from - 1, '=') + "]";
        if (comment) {
          open_comment(false);
          i_ = j + 1;
          st.mode = Mode::kBlockComment;
          st.close = std::move(close);
          st.depth = 1;
          code_.blank();
        } else {
          code_.put(text_.substr(i_, j + 1 - i_));
          i_ = j + 1;
          open_string(std::move(close), false, true);
        }
        return;
      }
    }
    if (!lex_.open.empty() && at(lex_.open)) {
      open_comment(false);
      i_ += lex_.open.size();
      st.mode = Mode::kBlockComment;
      st.close = std::string(lex_.close);
      st.depth = 1;
      code_.blank();
      return;
    }
    if (opens_line_comment()) {
      open_comment(false);
      read_comment_to_line_end();
      return;
    }
    if (has(kMatlab) && at("...")) {
      st.continued = true;
      code_.put("...");
      i_ = text_.size();
      return;
    }
    if (has(kZigLineStrings) && at("\\\\")) {
      code_.put(text_.substr(i_));
      i_ = text_.size();
      return;
    }
    if (has(kShellWords) && c == '\\' && i_ + 1 < text_.size()) {
      code_.put(text_.substr(i_, 2));
      i_ += 2;
      return;
    }
    if (read_character_literal()) return;
    if (read_raw_string()) return;
    if (c == '"' || (c == '\'' && quotes_apostrophe()) ||
        (c == '`' && lex_.backquote != Backquote::kCode)) {
      read_quote(c);
      return;
    }
    // The rest of a name or number opens nothing: it goes in as one piece.
    std::size_t end = i_ + 1;
    if (is_name_char(c)) {
      while (end < text_.size() && is_name_char(text_[end])) ++end;
    }
    code_.put(text_.substr(i_, end - i_));
    i_ = end;
  }

  bool opens_line_comment() const {
    for (std::string_view opener : {lex_.line1, lex_.line2}) {
      if (!at(opener)) continue;
      if (has(kShellWords)) {
        const char before = prev();
        if (i_ > 0 && !is_blank(before) &&
            std::string_view(";&|()<>").find(before) == std::string_view::npos) {
          continue;
        }
      }
      if (has(kPhpTags) && opener == "#" && next() == '[') continue;  // an attribute
      if (has(kHaskellDashes)) {
        static constexpr std::string_view kSymbols = "!#$%&*+./<=>?@\\^|-~:";
        if (kSymbols.find(prev()) != std::string_view::npos && i_ > 0) continue;
        std::size_t j = i_;
        while (j < text_.size() && text_[j] == '-') ++j;
        if (j < text_.size() && kSymbols.find(text_[j]) != std::string_view::npos) continue;
      }
      return true;
    }
    return false;
  }

  void read_comment_to_line_end() {
    ReadState& st = out_.at_end;
    code_.blank();
    if (has(kPhpTags)) {
      if (const std::size_t end = text_.find("?>", i_); end != std::string_view::npos) {
        i_ = end;  // "?>" ends the comment and the code block
        close_comment();
        return;
      }
    }
    if (has(kContinueComments) && line_continues()) {
      st.mode = Mode::kLineComment;
      st.continued = true;
    }
    i_ = text_.size();
  }

  void read_line_comment() {
    ReadState& st = out_.at_end;
    code_.blank();
    if (line_continues()) {
      st.continued = true;
    } else {
      st.mode = Mode::kCode;
    }
    i_ = text_.size();
  }

  bool quotes_apostrophe() const {
    switch (lex_.apostrophe) {
      case Apostrophe::kString:
        return true;
      case Apostrophe::kTranspose:
        return has(kMatlab) && !after_operand();
      default:
        return false;
    }
  }

  bool after_operand() const {
    if (i_ == 0) return false;
    const char before = prev();
    return is_name_char(before) || std::string_view(")]}'.").find(before) != std::string_view::npos;
  }

  // Character literals of the languages that have a form of their own for them.
  bool read_character_literal() {
    const char c = text_[i_];
    std::size_t length = 0;
    if (c == '\'' && (lex_.apostrophe == Apostrophe::kChar ||
                      (lex_.apostrophe == Apostrophe::kTranspose && !has(kMatlab)))) {
      const bool byte_prefix =
          has(kRustStrings) && prev() == 'b' && (i_ < 2 || !is_name_char(text_[i_ - 2]));
      if (after_operand() && !byte_prefix &&
          (lex_.apostrophe == Apostrophe::kTranspose || is_name_char(prev()))) {
        code_.put(c);
        ++i_;
        return true;
      }
      length = quoted_char_length(i_);
      if (length == 0) {
        code_.put(c);  // a lifetime, a type variable
        ++i_;
        return true;
      }
    } else if (c == '\'' && has(kDigitSeparators) && i_ > 0 && prev() >= '0' && prev() <= '9') {
      length = 1;
    } else if (has(kLispChars) && at("#\\")) {
      length = 2 + code_point_length(i_ + 2);
    } else if (has(kDollarChars) && c == '$') {
      length = 1 + escaped_length(i_ + 1);
    } else if (has(kQuestionChars) && c == '?' && !after_operand()) {
      length = 1 + escaped_length(i_ + 1);
    } else if (has(kPrologChars) && at("0'") && !(i_ > 0 && is_name_char(prev()))) {
      length = 2 + (at("0'''") ? 2 : escaped_length(i_ + 2));
    }
    if (length == 0) return false;
    length = std::min(length, text_.size() - i_);
    code_.put(text_.substr(i_, length));
    i_ += length;
    return true;
  }

  std::size_t code_point_length(std::size_t from) const {
    if (from >= text_.size()) return 0;
    std::size_t pos = from;
    platform::next_code_point(text_, pos);
    return pos - from;
  }
  std::size_t escaped_length(std::size_t from) const {
    if (from < text_.size() && text_[from] == '\\') return 1 + code_point_length(from + 1);
    return code_point_length(from);
  }
  // The length of 'x' or '\...' at `from`, or 0 when no character literal starts there.
  std::size_t quoted_char_length(std::size_t from) const {
    if (from + 1 < text_.size() && text_[from + 1] == '\\') {
      const std::size_t end = text_.find('\'', from + 3);
      return end == std::string_view::npos || end - from > 12 ? 0 : end + 1 - from;
    }
    const std::size_t after = from + 1 + code_point_length(from + 1);
    return after < text_.size() && text_[after] == '\'' && after > from + 1 ? after + 1 - from : 0;
  }

  bool read_raw_string() {
    const char c = text_[i_];
    if (is_name_char(prev()) && i_ > 0) return false;
    std::size_t j = i_;
    std::string close;
    if (has(kRustStrings) && (c == 'r' || c == 'b' || c == 'c')) {
      if (c != 'r') ++j;
      if (j >= text_.size() || text_[j] != 'r') return false;
      ++j;
      const std::size_t hashes = j;
      while (j < text_.size() && text_[j] == '#') ++j;
      if (j >= text_.size() || text_[j] != '"') return false;
      close = "\"" + std::string(j - hashes, '#');
    } else if (has(kCppRawStrings) && (c == 'R' || c == 'u' || c == 'U' || c == 'L')) {
      if (at("u8R"))
        j += 2;
      else if (c != 'R')
        ++j;
      if (j >= text_.size() || text_[j] != 'R' || j + 1 >= text_.size() || text_[j + 1] != '"') {
        return false;
      }
      const std::size_t paren = text_.find('(', j + 2);
      if (paren == std::string_view::npos || paren - j - 2 > 16) return false;
      close = ")" + std::string(text_.substr(j + 2, paren - j - 2)) + "\"";
      j = paren;
    } else if (has(kSwiftRawStrings) && c == '#') {
      while (j < text_.size() && text_[j] == '#') ++j;
      if (j >= text_.size() || text_[j] != '"') return false;
      close = "\"" + std::string(j - i_, '#');
    } else if (has(kVerbatimStrings) && c == '@' && next() == '"') {
      ++j;
      close = "\"";
    } else {
      return false;
    }
    code_.put(text_.substr(i_, j + 1 - i_));
    i_ = j + 1;
    open_string(close, false, true);
    return true;
  }

  void read_quote(char quote) {
    const bool triple =
        lex_.triples.find(quote) != std::string_view::npos && next() == quote && next(2) == quote;
    std::string prefix;
    if (has(kPythonStrings)) {
      std::size_t j = i_;
      while (j > 0 && std::string_view("rRbBuUfF").find(text_[j - 1]) != std::string_view::npos) {
        --j;
      }
      if (i_ - j <= 2 && (j == 0 || !is_name_char(text_[j - 1]))) {
        prefix = std::string(text_.substr(j, i_ - j));
      }
    }
    const std::size_t width = triple ? 3 : 1;
    code_.put(text_.substr(i_, width));
    i_ += width;
    bool escapes = lex_.escapes;
    if (quote == '`') escapes = lex_.backquote == Backquote::kEscaped;
    if (quote == '\'' && (has(kShellWords) || has(kMatlab))) escapes = false;
    const bool spans = triple || quote == '`' || lex_.strings_span_lines;
    open_string(std::string(width, quote), escapes, spans);
    ReadState& st = out_.at_end;
    st.prefix = prefix;
    if (has(kPythonStrings) && triple) {
      st.comment_like = true;
      out_.comment_strings.push_back({prefix, {}});
    }
  }

  void open_string(std::string close, bool escapes, bool spans) {
    ReadState& st = out_.at_end;
    st.mode = Mode::kString;
    st.close = std::move(close);
    st.escapes = escapes;
    st.spans_lines = spans;
    st.comment_like = false;
    st.prefix.clear();
  }

  void put_string_text(std::string_view text) {
    if (out_.at_end.comment_like) {
      out_.comment_strings.back().text += text;
    } else {
      code_.put(text);
    }
  }

  void read_string() {
    ReadState& st = out_.at_end;
    while (i_ < text_.size()) {
      if (st.escapes && text_[i_] == '\\') {
        if (continues_at(i_) || i_ + 1 == text_.size()) {
          put_string_text(text_.substr(i_));
          st.continued = true;
          i_ = text_.size();
          return;
        }
        put_string_text(text_.substr(i_, 2));
        i_ += 2;
        continue;
      }
      // MATLAB writes a quote inside its strings as two.
      if (has(kMatlab) && st.close == "'" && at("''")) {
        put_string_text("''");
        i_ += 2;
        continue;
      }
      if (at(st.close)) {
        code_.put(st.close);
        i_ += st.close.size();
        st = ReadState{};
        return;
      }
      put_string_text(text_.substr(i_, 1));
      ++i_;
    }
  }

  void read_block_comment() {
    ReadState& st = out_.at_end;
    code_.blank();
    while (i_ < text_.size()) {
      if (st.comment_string) {
        if (text_[i_] == '\\') {
          i_ += 2;
        } else {
          if (text_[i_] == '"') st.comment_string = false;
          ++i_;
        }
        continue;
      }
      if (has(kCommentStrings)) {
        if (text_[i_] == '"') {
          st.comment_string = true;
          ++i_;
          continue;
        }
        if (text_[i_] == '\'' && !(i_ > 0 && is_name_char(prev()))) {
          if (const std::size_t length = quoted_char_length(i_)) {
            i_ += length;
            continue;
          }
        }
      }
      if (at(st.close)) {
        i_ += st.close.size();
        if (--st.depth == 0) {
          st = ReadState{};
          close_comment();
          return;
        }
        continue;
      }
      if (lex_.nests && at(lex_.open)) {
        i_ += lex_.open.size();
        ++st.depth;
        continue;
      }
      ++i_;
    }
    i_ = std::min(i_, text_.size());
  }

  void skip_line() { i_ = text_.size(); }

  void read_outside_code() {
    ReadState& st = out_.at_end;
    const std::size_t open = text_.find("<?", i_);
    if (open == std::string_view::npos) {
      code_.put(text_.substr(i_));
      i_ = text_.size();
      return;
    }
    std::size_t end = open + 2;
    if (text_.compare(end, 3, "php") == 0)
      end += 3;
    else if (end < text_.size() && text_[end] == '=')
      ++end;
    code_.put(text_.substr(i_, end - i_));
    i_ = end;
    st.mode = Mode::kCode;
  }

  void end_line() {
    ReadState& st = out_.at_end;
    if (st.mode == Mode::kString && !st.spans_lines && !st.continued) {
      st = ReadState{};  // an unterminated string: the compiler refuses it
    }
  }

  const Lexicon& lex_;
  LineReading& out_;
  CodeText code_;
  std::string_view text_;
  std::size_t i_ = 0;
  bool open_comment_ = false;  // the last of out_.comments has not ended yet
};

std::vector<const Lexicon*> lexicons_of(std::string_view language) {
  std::vector<const Lexicon*> out;
  for (const Lexicon& lex : kLexicons) {
    if (lex.language == language) out.push_back(&lex);
  }
  return out;
}

ReadState start_state(const Lexicon& lex) {
  ReadState state;
  if ((lex.features & kPhpTags) != 0) state.mode = Mode::kOutsideCode;
  return state;
}

LineReading read_with(const Lexicon& lex, const ReadState& state, std::string_view line) {
  LineReading out;
  out.code.reserve(line.size());
  out.at_end = state;
  std::string translated;
  if ((lex.features & kTrigraphs) != 0 && line.find("??") != std::string_view::npos) {
    translated = without_trigraphs(line);
    out.translated = translated.size() != line.size();
    line = translated;
  } else if ((lex.features & kJavaEscapes) != 0 && line.find("\\u") != std::string_view::npos) {
    translated = without_java_escapes(line);
    out.translated = translated.size() != line.size();
    line = translated;
  }
  LineReader reader(lex, out);
  std::size_t start = 0;
  while (true) {
    const std::size_t end = line.find('\n', start);
    reader.read(line.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos) break;
    reader.code().line_break();
    start = end + 1;
  }
  return out;
}

// Why a rewrite of `old` (read as `before`) into `updated` (read as `after`) may not be
// written for where the comment it changes stands: the reader shows it starting right after
// code, where a reader that does not know every form of the language may have taken code
// for a comment.
std::optional<std::string> placement_refusal(std::string_view old, const LineReading& before,
                                             std::string_view updated, const LineReading& after) {
  if (before.translated || after.translated) return std::nullopt;
  const auto [head, tail] = platform::shared_ends(old, updated);
  // Whether a comment that is not placed takes in some of the changed bytes [head, end).
  const auto unplaced = [&](const LineReading& reading, std::size_t end) {
    const std::size_t last = std::max(end, head + 1);
    return std::any_of(reading.comments.begin(), reading.comments.end(),
                       [&](const auto& c) { return !c.placed && c.start < last && head < c.end; });
  };
  if (unplaced(before, old.size() - tail) || unplaced(after, updated.size() - tail)) {
    return "the comment there starts right after code, not at the line's start or after a "
           "blank";
  }
  return std::nullopt;
}

}  // namespace

CodeReader::CodeReader(std::string_view language) : language_(language) {
  for (const Lexicon* lex : lexicons_of(language)) readings_.push_back({lex, start_state(*lex)});
}

// True when reading `index` starts `line` where the reading before it does and nothing in
// the line tells them apart.
bool CodeReader::same_as_previous(std::size_t index, const ReadState& previous_start,
                                  std::string_view line) const {
  const auto& lex = *static_cast<const Lexicon*>(readings_[index].lexicon);
  return index > 0 && !lex.differs_on.empty() &&
         line.find_first_of(lex.differs_on) == std::string_view::npos &&
         readings_[index].state == previous_start;
}

void CodeReader::advance(std::string_view line) {
  ++line_;
  const bool cached = line.data() == cached_line_.data() && line.size() == cached_line_.size();
  cached_line_ = {};
  ReadState previous_start;
  for (std::size_t i = 0; i < readings_.size(); ++i) {
    Reading& reading = readings_[i];
    ReadState start = std::move(reading.state);
    if (cached) {
      reading.state = std::move(cached_ends_[i]);
    } else if (same_as_previous(i, previous_start, line)) {
      reading.state = readings_[i - 1].state;
    } else {
      reading.state = read_with(*static_cast<const Lexicon*>(reading.lexicon), start, line).at_end;
    }
    previous_start = std::move(start);
  }
}

std::optional<std::string> CodeReader::refusal_for_rewrite(std::string_view old,
                                                           std::string_view updated) {
  cached_line_ = {};
  if (language_ == "python" && line_ < 2 &&
      python_encoding_declaration(old) != python_encoding_declaration(updated)) {
    return "it would change the file's encoding declaration";
  }
  cached_ends_.resize(readings_.size());
  for (std::size_t i = 0; i < readings_.size(); ++i) {
    const Reading& reading = readings_[i];
    if (i > 0 && same_as_previous(i, readings_[i - 1].state, old) &&
        same_as_previous(i, readings_[i - 1].state, updated)) {
      cached_ends_[i] = cached_ends_[i - 1];
      continue;
    }
    const auto& lex = *static_cast<const Lexicon*>(reading.lexicon);
    LineReading before = read_with(lex, reading.state, old);
    const LineReading after = read_with(lex, reading.state, updated);
    const bool same_end = before.at_end == after.at_end;
    if (before.code != after.code || !same_end) {
      // A backslash or "??/" at the end joins the line to the next one, a comment included.
      if (before.at_end.continued || after.at_end.continued) {
        return "the line continues onto the next one";
      }
      return before.code != after.code ? "the language would read the code of that line differently"
                                       : "the language would read the lines after it differently";
    }
    if (auto refusal = placement_refusal(old, before, updated, after)) return refusal;
    const std::size_t count = std::min(before.comment_strings.size(), after.comment_strings.size());
    for (std::size_t k = 0; k < count; ++k) {
      const auto& now = after.comment_strings[k];
      if (before.comment_strings[k] == now) continue;
      if (auto refusal = python_string_refusal(now.prefix, now.text)) return refusal;
    }
    cached_ends_[i] = std::move(before.at_end);
  }
  // The line will be read past as it was: its states at the end are known now.
  cached_line_ = old;
  return std::nullopt;
}

std::vector<std::string> CodeReader::code_of_text(std::string_view language,
                                                  std::string_view text) {
  std::vector<std::string> out;
  for (const Lexicon* lex : lexicons_of(language)) {
    ReadState state = start_state(*lex);
    std::string code;
    std::size_t start = 0;
    while (start <= text.size()) {
      const std::size_t end = text.find('\n', start);
      const std::string_view line =
          text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
      LineReading reading = read_with(*lex, state, line);
      code += reading.code;
      for (const auto& string : reading.comment_strings) code += "\x01" + string.prefix;
      code += '\n';
      state = std::move(reading.at_end);
      if (end == std::string_view::npos) break;
      start = end + 1;
    }
    out.push_back(std::move(code));
  }
  return out;
}

std::optional<std::string> python_encoding_declaration(std::string_view line) {
  const std::string_view trimmed = platform::strip_view(line);
  if (!trimmed.starts_with('#')) return std::nullopt;
  std::size_t at = 0;
  while ((at = line.find("coding", at)) != std::string_view::npos) {
    at += 6;
    if (at < line.size() && (line[at] == ':' || line[at] == '=')) {
      std::size_t start = at + 1;
      while (start < line.size() && (line[start] == ' ' || line[start] == '\t')) ++start;
      std::size_t end = start;
      while (end < line.size() &&
             (is_name_char(line[end]) || line[end] == '-' || line[end] == '.') &&
             static_cast<unsigned char>(line[end]) < 0x80) {
        ++end;
      }
      if (end > start) return std::string(line.substr(start, end - start));
    }
  }
  return std::nullopt;
}

std::optional<std::string> python_string_refusal(std::string_view prefix, std::string_view text) {
  const auto has_letter = [&](char letter) {
    return prefix.find(letter) != std::string_view::npos ||
           prefix.find(static_cast<char>(letter - 'a' + 'A')) != std::string_view::npos;
  };
  const bool bytes = has_letter('b');
  if (has_letter('f') && text.find_first_of("{}") != std::string_view::npos) {
    return "it holds a brace, which an f-string reads as code";
  }
  if (bytes && std::any_of(text.begin(), text.end(),
                           [](char c) { return static_cast<unsigned char>(c) >= 0x80; })) {
    return "it holds a character that a bytes literal cannot hold";
  }
  if (has_letter('r')) return std::nullopt;
  const auto refuse = [](std::string_view escape) {
    return "it holds the escape \"" + std::string(escape) +
           "\", which Python would refuse or read as another character";
  };
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    if (i + 1 == text.size()) return refuse("\\");
    const char c = text[i + 1];
    std::size_t digits = 0;
    switch (c) {
      case '\\':
      case '\'':
      case '"':
      case 'a':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
      case 'v':
      case '0':
      case '1':
      case '2':
      case '3':
      case '4':
      case '5':
      case '6':
      case '7':
        ++i;
        continue;
      case 'x':
        digits = 2;
        break;
      case 'u':
        digits = bytes ? 0 : 4;
        break;
      case 'U':
        digits = bytes ? 0 : 8;
        break;
      default:
        break;  // \N{...} among them: its names cannot be checked here
    }
    const std::string_view hex = text.substr(i + 2, digits);
    if (digits == 0 || hex.size() < digits || !std::all_of(hex.begin(), hex.end(), is_hex) ||
        (c == 'U' && std::stoul(std::string(hex), nullptr, 16) > 0x10FFFF)) {
      return refuse(text.substr(i, std::min<std::size_t>(2 + digits, text.size() - i)));
    }
    i += 1 + digits;
  }
  return std::nullopt;
}

}  // namespace zerv::remark_planter
