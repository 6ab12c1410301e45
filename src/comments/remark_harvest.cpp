#include "comments/remark_harvest.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <charconv>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <limits>
#include <map>
#include <memory>
#include <mutex>
#include <span>
#include <system_error>
#include <thread>
#include <type_traits>
#include <unordered_map>
#include <utility>

#include "comments/record_stream.h"
#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/json.h"
#include "platform/parallel.h"
#include "platform/paths.h"
#include "platform/project_paths.h"
#include "platform/regex.h"
#include "platform/text.h"
#include "platform/walk.h"

namespace zerv::remark_harvest {
namespace {

using std::string_view_literals::operator""sv;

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
constexpr std::array kSlashLine{R"(//(.*))"sv};
constexpr std::array kDashLine{R"(--(.*))"sv};
constexpr std::array kPercentLine{R"(%(.*))"sv};
constexpr std::array kSemicolonLine{R"(;(.*))"sv};
constexpr std::array kSlashThenHashLine{R"(//(.*))"sv, R"(#(.*))"sv};
// Parenthesis-star comments, used per line by one language and over lines by another.
constexpr std::array kParenStar{R"(\(\*(.*?)\*\))"sv};

// Block patterns: an opening marker, the shortest text, a closing marker.
constexpr std::array kSlashStar{R"(/\*(.*?)\*/)"sv};
constexpr std::array kTripleQuotes{R"p("""(.*?)""")p"sv, R"('''(.*?)''')"sv};
constexpr std::array kMarkup{R"(<!--(.*?)-->)"sv};
constexpr std::array kBeginEnd{R"(=begin(.*?)=end)"sv};
constexpr std::array kDashBrackets{R"(--\[\[(.*?)\]\])"sv};
constexpr std::array kBraceDash{R"(\{-(.*?)-\})"sv};
constexpr std::array kHashEquals{R"(#=(.*?)=#)"sv};
constexpr std::array kPercentBrace{R"(%\{(.*?)\}%)"sv};
constexpr std::array kHashBracket{R"(#\[(.*?)\]#)"sv};
constexpr std::array kSlashStarThenMarkup{R"(/\*(.*?)\*/)"sv, R"(<!--(.*?)-->)"sv};
constexpr std::array kPod{R"(=(.*?)=cut)"sv};

constexpr std::span<const std::string_view> kNone{};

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

constexpr std::string_view kSaveFailed = "保存JSON文件失败: ";

// Line numbers of offsets that never decrease: only the line ends passed since the last
// offset are counted, so one pattern's matches cost one pass over the text in all.
class LineCounter {
 public:
  explicit LineCounter(std::string_view text) : text_(text) {}
  std::size_t line_of(std::size_t offset) {
    line_ += platform::count_line_feeds(text_.substr(position_, offset - position_));
    position_ = offset;
    return line_;
  }

 private:
  std::string_view text_;
  std::size_t position_ = 0;
  std::size_t line_ = 1;
};

// True when a line pattern finds the same matches in the whole text as in each line
// alone: it has no anchors, classes, lookarounds or letter escapes, so without the
// dot-all flag no match can cross or depend on a line end. Every line pattern of the
// table has this form, which lets one search over the text replace one per line.
bool matches_within_lines(std::string_view pattern) {
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    const char c = pattern[i];
    if (c == '\\') {
      if (i + 1 < pattern.size() && std::isalnum(static_cast<unsigned char>(pattern[i + 1]))) {
        return false;
      }
      ++i;
      continue;
    }
    if (c == '[' || c == '^' || c == '$' || c == '\n') return false;
    if (c == '(' && i + 1 < pattern.size() && pattern[i + 1] == '?') return false;
  }
  return true;
}

// A language's patterns, compiled.
struct CompiledPatterns {
  std::vector<const platform::Regex*> single_line;
  std::vector<const platform::Regex*> multiline;
};

// A language's patterns are compiled when the first text of that language is met: a scan
// meets a few of the languages, and compiling all of them costs more than a small tree's
// whole scan.
const CompiledPatterns& compiled(const LanguagePatterns& entry) {
  struct LazyPatterns {
    std::once_flag once;
    CompiledPatterns patterns;
  };
  static std::array<LazyPatterns, kPatterns.size()> table;
  LazyPatterns& lazy = table[static_cast<std::size_t>(&entry - kPatterns.data())];
  std::call_once(lazy.once, [&] {
    CompiledPatterns patterns;
    for (std::string_view p : entry.single_line) {
      if (!matches_within_lines(p)) {
        throw std::logic_error("line pattern can match across lines: " + std::string(p));
      }
      patterns.single_line.push_back(&platform::Regex::cached(p));
    }
    for (std::string_view p : entry.multiline) {
      patterns.multiline.push_back(
          &platform::Regex::cached(p, platform::kRegexDotAll | platform::kRegexMultiline));
    }
    lazy.patterns = std::move(patterns);
  });
  return lazy.patterns;
}

constexpr auto kTrusted = platform::SubjectCheck::kTrusted;

// Calls `visit(start_line, end_line, text)` for each comment of the valid UTF-8 `content`
// in the scanner's order: every line pattern over the whole text (its matches are those of
// each line in turn), then every block pattern. A visitor that returns a bool ends the
// search by returning false.
template <typename Visit>
void for_each_comment(std::string_view content, const CompiledPatterns& regexes, Visit&& visit) {
  bool enough = false;
  const auto offer = [&](std::size_t start_line, std::size_t end_line, std::string_view captured) {
    const std::string_view text = platform::strip_view(captured);
    if (text.empty()) return;
    if constexpr (std::is_same_v<decltype(visit(start_line, end_line, text)), bool>) {
      enough = !visit(start_line, end_line, text);
    } else {
      visit(start_line, end_line, text);
    }
  };
  platform::RegexHooks hooks;
  hooks.enough = &enough;
  // A line pattern's match ends on the line it starts on; a block pattern's may not.
  const auto scan = [&](const platform::Regex* regex, bool spans_lines) {
    LineCounter lines(content);
    regex->for_each_match(
        content,
        [&](const platform::RegexMatch& match) {
          const std::size_t start_line = lines.line_of(match.start());
          offer(start_line, spans_lines ? lines.line_of(match.end()) : start_line, match.group(1));
        },
        hooks, 0, kTrusted);
  };
  for (const platform::Regex* regex : regexes.single_line) {
    if (!enough) scan(regex, false);
  }
  for (const platform::Regex* regex : regexes.multiline) {
    if (!enough) scan(regex, true);
  }
}

// The `line` text of an entry: "12", or "12-15" for a comment over several lines.
std::string line_text(std::size_t start_line, std::size_t end_line) {
  std::string line = std::to_string(start_line);
  if (end_line != start_line) {
    line += '-';
    line += std::to_string(end_line);
  }
  return line;
}

// Lower-cases a suffix as Unicode does for the characters that can reach a table key:
// ASCII letters, and the Kelvin sign, whose lower case is "k".
std::string lower_suffix(std::string_view suffix) {
  constexpr std::string_view kKelvin = "\u212A";
  std::string lower;
  lower.reserve(suffix.size());
  for (std::size_t i = 0; i < suffix.size(); ++i) {
    if (suffix.substr(i, kKelvin.size()) == kKelvin) {
      lower.push_back('k');
      i += kKelvin.size() - 1;
    } else {
      const char c = suffix[i];
      lower.push_back(c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c);
    }
  }
  return lower;
}

// The ignore rules for a path relative to the working directory.
bool ignores_relative(const std::vector<std::string>& patterns, std::string_view relative) {
  std::string with_slashes;
  if (relative.find('\\') != std::string_view::npos) {
    with_slashes = relative;
    std::replace(with_slashes.begin(), with_slashes.end(), '\\', '/');
    relative = with_slashes;
  }
  const std::string_view path = relative;
  for (const std::string& pattern : patterns) {
    if (pattern.ends_with('/')) {
      const std::string_view bare =
          std::string_view(pattern).substr(0, pattern.find_last_not_of('/') + 1);
      if (path.starts_with(pattern) || path == bare) return true;
    } else if (pattern.find('/') != std::string::npos) {
      if (path == pattern || (path.starts_with(pattern) && path.size() > pattern.size() &&
                              path[pattern.size()] == '/')) {
        return true;
      }
    } else if (path.find(pattern) != std::string_view::npos) {
      return true;
    }
  }
  return false;
}

bool is_ignored_by(const std::vector<std::string>& patterns, const fs::path& file_path,
                   const fs::path& cwd) {
  const std::optional<std::string> relative = platform::relative_path_text(file_path, cwd);
  return relative && ignores_relative(patterns, *relative);
}

// A name for a message: valid UTF-8 as it is, every invalid byte as \xNN.
std::string printable_name(std::string_view name) {
  std::string out;
  std::size_t pos = 0;
  while (pos < name.size()) {
    const std::size_t start = pos;
    platform::next_code_point(name, pos);
    const std::string_view piece = name.substr(start, pos - start);
    if (platform::is_valid_utf8(piece)) {
      out += piece;
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      const auto byte = static_cast<unsigned char>(piece[0]);
      out += "\\x";
      out += kHex[byte >> 4];
      out += kHex[byte & 15];
    }
  }
  return out;
}

// A file or directory name as the screen shows it: each invalid byte as \xNN, then made
// harmless like all outside text, on one line (an escape code or a line break in a name is
// shown, never run).
std::string shown_name(std::string_view name) {
  return lingua::shown_on_one_line(printable_name(name));
}

// A record in the document's layout, the record at depth 1 of the array and its comments at
// depth 3, written in three steps: the head, each comment, the tail.
void append_record_head(std::string& out, std::string_view file) {
  out += "  {\n    \"file\": ";
  platform::append_json_string(out, file);
  out += ",\n    \"comments\": [";
}

void append_record_comment(std::string& out, bool first, std::string_view line,
                           std::string_view content) {
  out += first ? "\n      {\n        \"line\": " : ",\n      {\n        \"line\": ";
  platform::append_json_string(out, line);
  out += ",\n        \"content\": ";
  platform::append_json_string(out, content);
  out += "\n      }";
}

// An entry found by the scan: its line numbers go in as digits, its text was checked.
void append_found_comment(std::string& out, bool first, std::size_t start_line,
                          std::size_t end_line, std::string_view content) {
  out += first ? "\n      {\n        \"line\": \"" : ",\n      {\n        \"line\": \"";
  char digits[std::numeric_limits<std::size_t>::digits10 + 2];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, start_line).ptr);
  if (end_line != start_line) {
    out += '-';
    out.append(digits, std::to_chars(digits, digits + sizeof digits, end_line).ptr);
  }
  out += "\",\n        \"content\": ";
  platform::append_valid_json_string(out, content);
  out += "\n      }";
}

void append_record_tail(std::string& out, bool empty) { out += empty ? "]\n  }" : "\n    ]\n  }"; }

void append_record(std::string& out, const FileRemarks& record) {
  append_record_head(out, record.file);
  for (std::size_t i = 0; i < record.comments.size(); ++i) {
    append_record_comment(out, i == 0, record.comments[i].line, record.comments[i].content);
  }
  append_record_tail(out, record.comments.empty());
}

// The document of the records that can be written; the names of the others go to
// `skipped` when it is given, else such a record throws JsonError.
std::string document_of(const std::vector<FileRemarks>& results,
                        std::vector<std::string>* skipped) {
  // Large documents are built in slices on several threads, each record led by ",\n";
  // the very first record is led by "\n" alone.
  constexpr std::size_t kRecordsPerSlice = 2048;
  const std::size_t slices = (results.size() + kRecordsPerSlice - 1) / kRecordsPerSlice;
  std::vector<std::string> parts(slices);
  std::vector<std::vector<std::string>> skipped_parts(slices);
  platform::parallel_for(slices, [&](std::size_t slice) {
    const std::size_t end = std::min(results.size(), (slice + 1) * kRecordsPerSlice);
    for (std::size_t r = slice * kRecordsPerSlice; r < end; ++r) {
      std::string& out = parts[slice];
      const std::size_t mark = out.size();
      try {
        out += ",\n";
        append_record(out, results[r]);
      } catch (const platform::JsonError&) {
        if (skipped == nullptr) throw;
        out.resize(mark);
        skipped_parts[slice].push_back(results[r].file);
      }
    }
  });
  std::size_t total = 2;
  for (const std::string& part : parts) total += part.size();
  std::string out;
  out.reserve(total);
  out += '[';
  for (const std::string& part : parts) out.append(part, out.size() == 1 && !part.empty() ? 1 : 0);
  out += out.size() == 1 ? "]" : "\n]";
  if (skipped != nullptr) {
    for (auto& names : skipped_parts) skipped->insert(skipped->end(), names.begin(), names.end());
  }
  return out;
}

// The compiled patterns for a file name's language, or nullptr when the name yields no
// comments (no suffix, one the table does not list, or a language without patterns).
const CompiledPatterns* patterns_for_name(std::string_view name) {
  const std::string_view suffix = platform::name_suffix(name);
  if (suffix.empty()) return nullptr;
  const std::optional<std::string_view> language =
      RemarkHarvest::language_of_suffix(lower_suffix(suffix));
  if (!language) return nullptr;
  const LanguagePatterns* patterns = RemarkHarvest::patterns_of(*language);
  return patterns == nullptr ? nullptr : &compiled(*patterns);
}

// The entries of the previous comments file that injection would write and that differ from
// what was extracted then (all of them when that is not known), by file: the ones a new
// extraction finds on their lines as they are are in the sources; the others are edits not
// yet injected.
class PendingEdits {
 public:
  using Entries = std::vector<std::pair<std::size_t, std::string>>;  // line, trimmed text

  void add(const std::string& file, std::size_t line, std::string text) {
    by_file_[file].emplace_back(line, std::move(text));
    ++count_;
  }
  std::size_t count() const { return count_; }
  const Entries* of(const std::string& file) const {
    if (by_file_.empty()) return nullptr;
    const auto found = by_file_.find(file);
    return found == by_file_.end() ? nullptr : &found->second;
  }
  // Marks the first entry not yet `matched` that stands for `text` on `line`; 1 when there
  // was one.
  static std::size_t match(const Entries& entries, std::size_t line, std::string_view text,
                           std::vector<bool>& matched) {
    for (std::size_t i = 0; i < entries.size(); ++i) {
      if (!matched[i] && entries[i].first == line && entries[i].second == text) {
        matched[i] = true;
        return 1;
      }
    }
    return 0;
  }

 private:
  std::unordered_map<std::string, Entries> by_file_;
  std::size_t count_ = 0;
};

// One source file handed from the walk to the workers.
struct FileJob {
  std::shared_ptr<const platform::DirectoryHandle> directory;
  std::string name;      // in its directory
  std::string relative;  // from the working directory: the record's `file`
  const CompiledPatterns* patterns = nullptr;
};

// What a worker made of one file.
struct FileOutcome {
  std::string record;  // the record as JSON text; empty when the file gave none
  std::size_t comments = 0;
  std::string skipped_name;     // set for a file with comments whose name has no JSON form
  std::string failure;          // why the file's record could not be made, when it could not
  std::size_t edits_found = 0;  // entries of `PendingEdits` that the file holds as they are
};

// The read seam: tests make a read fail or the memory run out here.
std::function<void(const std::string&)>& read_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

// True when a file whose read failed is gone, is no regular file any more or may not be
// read: the tree changed under the walk, and such a file is skipped like one the listing
// never showed. Any other failure (an input error, no memory) loses a record.
bool vanished_or_unreadable(const FileJob& job) {
  struct stat st {};
  if (::fstatat(job.directory->fd(), job.name.c_str(), &st, 0) != 0) {
    return errno == ENOENT || errno == ENOTDIR || errno == ELOOP || errno == EACCES;
  }
  if (!S_ISREG(st.st_mode)) return true;
  return ::faccessat(job.directory->fd(), job.name.c_str(), R_OK, AT_EACCESS) != 0 &&
         (errno == EACCES || errno == EPERM);
}

FileOutcome failed_outcome(const FileJob& job, std::string_view reason) {
  FileOutcome outcome;
  outcome.failure = "cannot extract the comments of " + job.relative + ": " + std::string(reason);
  return outcome;
}

// The record of one file as extract_comments_from_file makes it, formatted as the comments
// file holds it. The file is read into the worker's `buffer`, and the record made in its
// `scratch`, whose memory stays from file to file, then copied out once at its size:
// growing a new string for every record would copy it again and again into fresh memory,
// which costs more than the copy.
FileOutcome extract_job(const FileJob& job, const std::vector<std::string>& ignore,
                        const PendingEdits& edits, platform::ReadBuffer& buffer,
                        std::string& scratch) {
  if (ignores_relative(ignore, job.relative)) return {};
  FileOutcome outcome;
  scratch.clear();
  try {
    if (read_hook()) read_hook()(job.relative);
    const PendingEdits::Entries* wanted = edits.of(job.relative);
    std::vector<bool> matched(wanted == nullptr ? 0 : wanted->size());
    const std::string_view bytes =
        buffer.read_at(job.directory->fd(), job.name.c_str(), job.relative);
    const std::string_view text = platform::read_text_lossy_in_place(buffer.data(), bytes.size());
    const bool writable_name = platform::is_valid_utf8(job.relative);
    for_each_comment(
        text, *job.patterns,
        [&](std::size_t start_line, std::size_t end_line, std::string_view comment) {
          // A name without a JSON form needs one comment to be reported, no more.
          if (!writable_name) {
            outcome.skipped_name = job.relative;
            return false;
          }
          if (outcome.comments == 0) append_record_head(scratch, job.relative);
          append_found_comment(scratch, outcome.comments == 0, start_line, end_line, comment);
          if (wanted != nullptr && start_line == end_line) {
            outcome.edits_found += PendingEdits::match(*wanted, start_line, comment, matched);
          }
          ++outcome.comments;
          return true;
        });
    if (outcome.comments > 0) {
      append_record_tail(scratch, false);
      // A large record is handed over whole rather than held twice.
      constexpr std::size_t kCopiedRecord = 1 << 20;
      if (scratch.size() > kCopiedRecord) {
        outcome.record = std::move(scratch);
        scratch = std::string();
      } else {
        outcome.record = scratch;
      }
    }
  } catch (const std::bad_alloc&) {
    return failed_outcome(job, "not enough memory to read it");
  } catch (const std::exception& error) {
    // Gone, unreadable, a directory or a FIFO: the file yields nothing.
    if (vanished_or_unreadable(job)) return {};
    return failed_outcome(job, error.what());
  }
  return outcome;
}

// Runs extract_job on worker threads while the walk goes on, and hands the outcomes to
// `consume` on a thread of its own in the order in which the jobs came, so that writing
// overlaps the walk and the reading. At most kWindow jobs are under way or waiting to be
// consumed, so memory does not grow with the tree. Waking a thread costs far more than a
// small file, so threads are woken only when one waits for what happened: jobs are handed
// over in batches and taken a few at a time, a woken worker wakes the next one only while
// jobs are left, and the consumer takes every outcome that is ready in one go.
class OrderedExtraction {
 public:
  // Receives the next outcomes, in order.
  using Consumer = std::function<void(std::span<FileOutcome>)>;

  // The consumer and the first worker start here; each worker starts the next one before
  // it looks for jobs, so that the walk does not wait for threads to be made.
  OrderedExtraction(const std::vector<std::string>& ignore, const PendingEdits& edits,
                    Consumer consume)
      : ignore_(ignore),
        edits_(edits),
        consume_(std::move(consume)),
        slots_(kWindow),
        threads_(platform::default_thread_count()) {
    // Without a consumer or a first worker (no thread or memory to start one) the calling
    // thread does all the work itself, job by job.
    try {
      consumer_ = std::thread([this] {
        platform::block_interrupt_in_this_thread();
        try {
          consume_in_order();
        } catch (...) {
          fail(std::current_exception());
        }
      });
      start_worker(0);
    } catch (const std::exception&) {
      stop_threads();
      alone_ = true;
    }
  }

  ~OrderedExtraction() { stop_threads(); }

  OrderedExtraction(const OrderedExtraction&) = delete;
  OrderedExtraction& operator=(const OrderedExtraction&) = delete;

  void add(FileJob job) {
    if (alone_) {
      FileOutcome outcome = extract_job(job, ignore_, edits_, buffer_, scratch_);
      buffer_.shrink(kKeptBuffer);
      if (scratch_.capacity() > kKeptBuffer) scratch_ = std::string();
      consume_(std::span(&outcome, 1));
      return;
    }
    batch_.push_back(std::move(job));
    if (batch_.size() == kBatch) hand_over();
  }

  // Waits until every job is consumed. Rethrows what `consume` threw.
  void finish() {
    if (alone_) return;
    hand_over();
    std::unique_lock lock(mutex_);
    closing_ = true;
    jobs_ready_.notify_all();
    next_done_.notify_all();
    wait_for_room(lock, [&] { return consumed_ == added_; });
  }

 private:
  static constexpr std::size_t kWindow = 256;
  static constexpr std::size_t kBatch = 32;
  static constexpr std::size_t kTake = 4;  // most jobs a worker takes at once
  // A worker's read buffer is kept from file to file up to this size.
  static constexpr std::size_t kKeptBuffer = 8 << 20;

  struct Slot {
    FileJob job;
    FileOutcome outcome;
    bool done = false;
  };

  // Waits until `ready`, the consumer's failure or a Ctrl-C; the latter two end the wait
  // with their exception.
  template <typename Ready>
  void wait_for_room(std::unique_lock<std::mutex>& lock, Ready ready) {
    ++room_waiters_;
    while (!space_.wait_for(lock, std::chrono::milliseconds(100),
                            [&] { return failure_ || ready(); })) {
      if (platform::interrupt_pending()) break;
    }
    --room_waiters_;
    platform::throw_if_interrupted();
    if (failure_) std::rethrow_exception(failure_);
  }

  void hand_over() {
    std::unique_lock lock(mutex_);
    wait_for_room(lock, [&] { return added_ + batch_.size() - consumed_ <= kWindow; });
    for (FileJob& job : batch_) slots_[added_++ % kWindow].job = std::move(job);
    batch_.clear();
    const bool wake = idle_ > 0;
    lock.unlock();
    if (wake) jobs_ready_.notify_one();
  }

  // Stops and waits for every thread that was started.
  void stop_threads() noexcept {
    {
      const std::lock_guard lock(mutex_);
      stop_ = true;
    }
    jobs_ready_.notify_all();
    next_done_.notify_all();
    // In order: a worker has started its successor (or failed to) before it can end.
    for (std::thread& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
    if (consumer_.joinable()) consumer_.join();
  }

  // Starts worker `index`, which starts the one after it. A thread that cannot be made
  // leaves the work to those that were.
  void start_worker(std::size_t index) {
    if (index == threads_.size()) return;
    try {
      threads_[index] = std::thread([this, index] {
        platform::block_interrupt_in_this_thread();
        // Nothing leaves a thread: a failure here (no memory) ends the whole extraction.
        try {
          start_worker(index + 1);
          work();
        } catch (...) {
          fail(std::current_exception());
        }
      });
    } catch (const std::exception&) {
      if (index == 0) throw;
    }
  }

  void work() {
    platform::ReadBuffer buffer;
    std::string scratch;
    std::vector<FileJob> jobs;
    std::vector<FileOutcome> outcomes;
    std::unique_lock lock(mutex_);
    while (true) {
      if (!stop_ && !closing_ && taken_ == added_) {
        ++idle_;
        jobs_ready_.wait(lock, [&] { return stop_ || closing_ || taken_ < added_; });
        --idle_;
      }
      if (stop_ || taken_ == added_) return;
      // A share of what is waiting, at least one job; the rest is for the others, and an
      // idle one is woken when there is a rest.
      const std::size_t first = taken_;
      const std::size_t count =
          std::clamp<std::size_t>((added_ - taken_) / threads_.size(), 1, kTake);
      taken_ += count;
      for (std::size_t i = first; i < first + count; ++i) {
        jobs.push_back(std::move(slots_[i % kWindow].job));
      }
      const bool wake_another = taken_ < added_ && idle_ > 0;
      lock.unlock();
      if (wake_another) jobs_ready_.notify_one();
      for (const FileJob& job : jobs) {
        outcomes.push_back(extract_job(job, ignore_, edits_, buffer, scratch));
        buffer.shrink(kKeptBuffer);
        if (scratch.capacity() > kKeptBuffer) scratch = std::string();
      }
      jobs.clear();
      lock.lock();
      for (std::size_t i = 0; i < count; ++i) {
        Slot& slot = slots_[(first + i) % kWindow];
        slot.outcome = std::move(outcomes[i]);
        slot.done = true;
      }
      outcomes.clear();
      if (consumer_waits_ && first == consumed_) next_done_.notify_one();
    }
  }

  void consume_in_order() {
    std::vector<FileOutcome> run;
    std::unique_lock lock(mutex_);
    while (true) {
      consumer_waits_ = true;
      next_done_.wait(lock, [&] {
        return stop_ || slots_[consumed_ % kWindow].done || (closing_ && consumed_ == added_);
      });
      consumer_waits_ = false;
      if (stop_ || consumed_ == added_) return;
      // Every outcome that is ready from the next one on.
      for (std::size_t i = consumed_; i < added_ && slots_[i % kWindow].done; ++i) {
        Slot& slot = slots_[i % kWindow];
        run.push_back(std::move(slot.outcome));
        slot.outcome = FileOutcome{};
        slot.done = false;
      }
      lock.unlock();
      try {
        consume_(run);
      } catch (...) {
        fail(std::current_exception());
        return;
      }
      const std::size_t consumed = run.size();
      run.clear();
      lock.lock();
      consumed_ += consumed;
      if (room_waiters_ > 0) space_.notify_all();
    }
  }

  // Records the first failure and stops every thread; the walk meets it at its next wait.
  void fail(std::exception_ptr error) {
    const std::lock_guard lock(mutex_);
    if (!failure_) failure_ = std::move(error);
    stop_ = true;
    jobs_ready_.notify_all();
    next_done_.notify_all();
    space_.notify_all();
  }

  const std::vector<std::string>& ignore_;
  const PendingEdits& edits_;
  Consumer consume_;
  std::vector<Slot> slots_;
  std::vector<FileJob> batch_;        // added, not yet handed over
  std::vector<std::thread> threads_;  // the workers
  std::thread consumer_;
  std::mutex mutex_;
  std::condition_variable jobs_ready_;  // workers wait for jobs
  std::condition_variable next_done_;   // the consumer waits for the next outcome in order
  std::condition_variable space_;       // the walk waits for room in the window
  std::size_t added_ = 0;
  std::size_t taken_ = 0;
  std::size_t consumed_ = 0;
  std::size_t idle_ = 0;          // workers waiting for jobs
  std::size_t room_waiters_ = 0;  // threads waiting on `space_`
  bool consumer_waits_ = false;
  std::exception_ptr failure_;
  bool closing_ = false;
  bool stop_ = false;
  // No threads: the calling thread extracts and consumes each job as it is added.
  bool alone_ = false;
  platform::ReadBuffer buffer_;
  std::string scratch_;
};

// Where a file of the `.zerv` directory really goes: `zerv_dir`/`name` with links followed.
// A link that leads out of the project is refused, or the file would be written there.
fs::path zerv_file_target(const fs::path& project, const fs::path& zerv_dir,
                          std::string_view name) {
  const fs::path real_project = fs::canonical(project);
  const fs::path real_dir = fs::canonical(zerv_dir);
  fs::path target = real_dir / name;
  if (fs::is_symlink(target)) target = fs::weakly_canonical(target);
  for (const fs::path& resolved : {real_dir, target}) {
    if (!platform::relative_path_text(resolved, real_project)) {
      throw SaveError(std::string(kSaveFailed) + "cannot write " + (zerv_dir / name).string() +
                      ": it leads outside the project, to " + resolved.string());
    }
  }
  return target;
}

std::unique_ptr<platform::FileReplacement> replacement_of(const fs::path& target) {
  try {
    return std::make_unique<platform::FileReplacement>(target);
  } catch (const platform::FileError& error) {
    throw SaveError(std::string(kSaveFailed) + error.what());
  }
}

void commit(platform::FileReplacement& file) {
  try {
    file.commit();
  } catch (const platform::FileError& error) {
    throw SaveError(std::string(kSaveFailed) + error.what());
  }
}

// The comments file that a new extraction replaces, and what it holds that injection has
// not written yet.
struct PreviousComments {
  std::optional<platform::Descriptor> file;  // open while it may have to be kept
  PendingEdits edits;
  bool unreadable = false;  // no comments file this program reads: whatever it holds is kept
};

// The line number of an entry that injection writes: plain digits. Nothing for a range or
// no line, which injection never writes; 0, which no comment has, for any other text.
std::optional<std::size_t> written_line(const std::string& line) {
  if (line.empty() || line.find('-') != std::string::npos) return std::nullopt;
  std::size_t number = 0;
  const auto [end, error] = std::from_chars(line.data(), line.data() + line.size(), number);
  if (error != std::errc() || end != line.data() + line.size() || line.starts_with('0')) return 0;
  return number;
}

// The entries that injection would write, of the records where the comments file and the
// extracted comments differ, by file: each counts once up in the comments file and once
// down in the extracted comments, so that an entry left as it was extracted cancels out
// wherever its records stand. What stays up are the edits.
class EntryBalance {
 public:
  using Json = nlohmann::json;

  // A record of the comments file.
  void add_edited(const Json& record) {
    if (!record.is_object() || !record.value("file", Json()).is_string()) return;
    const auto comments = record.find("comments");
    if (comments == record.end() || !comments->is_array()) return;
    add(record["file"].get_ref<const std::string&>(), *comments, 1);
  }

  // A record of the extracted comments.
  void add_extracted(const Json& record) {
    const auto file = record.find("file");
    const auto comments = record.find("comments");
    if (file == record.end() || !file->is_string() || comments == record.end()) return;
    add(file->get_ref<const std::string&>(), *comments, -1);
  }

  PendingEdits edits() const {
    PendingEdits edits;
    for (const auto& [file, counts] : by_file_) {
      for (const auto& [entry, count] : counts) {
        for (long i = 0; i < count; ++i) edits.add(file, *written_line(entry.first), entry.second);
      }
    }
    return edits;
  }

 private:
  using Counts = std::map<std::pair<std::string, std::string>, long>;  // line, text: count

  // Counts the entries of `file` in `comments` whose line injection writes and whose text is
  // not empty: up for the comments file's, their texts trimmed; down for the extracted
  // ones', as they are, so that one with white space around its text, which never equals a
  // trimmed one, is not counted at all.
  void add(const std::string& file, const Json& comments, long by) {
    Counts* counts = nullptr;
    for (const Json& entry : comments) {
      if (!entry.is_object() || !entry.value("line", Json()).is_string() ||
          !entry.value("content", Json()).is_string()) {
        continue;
      }
      const std::string& line = entry["line"].get_ref<const std::string&>();
      const std::string& content = entry["content"].get_ref<const std::string&>();
      std::string text = platform::strip(content);
      if (!written_line(line) || text.empty() || (by < 0 && text != content)) continue;
      if (counts == nullptr) counts = &by_file_[file];
      change(*counts, {line, std::move(text)}, by);
    }
    drop_if_settled(file);
  }

  static void change(Counts& counts, std::pair<std::string, std::string> entry, long by) {
    const auto [at, added] = counts.try_emplace(std::move(entry), 0);
    if ((at->second += by) == 0) counts.erase(at);
  }
  void drop_if_settled(const std::string& file) {
    const auto found = by_file_.find(file);
    if (found != by_file_.end() && found->second.empty()) by_file_.erase(found);
  }

  std::unordered_map<std::string, Counts> by_file_;
};

enum class Compared { kDone, kCommentsBroken, kExtractedBroken };

// Reads the comments file and the extracted comments side by side, record by record (an
// extraction writes both in the same order), and adds to `balance` the records that
// differ at the same place, and those that one file holds beyond the other's end. Records
// equal byte for byte are passed over unread. Without `extracted`, every record of the
// comments file differs.
Compared compare_records(RecordStream& comments, ReadAhead* extracted, EntryBalance& balance) {
  using Json = nlohmann::json;
  using Step = RecordStream::Step;
  while (true) {
    const Step mine = comments.next();
    const Step theirs = extracted != nullptr ? extracted->next() : Step::kEnd;
    if (mine == Step::kBroken) return Compared::kCommentsBroken;
    if (theirs == Step::kBroken) return Compared::kExtractedBroken;
    if (mine == Step::kEnd && theirs == Step::kEnd) return Compared::kDone;
    if (mine == Step::kRecord && theirs == Step::kRecord &&
        comments.record() == extracted->record()) {
      continue;
    }
    if (mine == Step::kRecord) {
      const Json record = Json::parse(comments.record(), nullptr, false);
      if (record.is_discarded()) return Compared::kCommentsBroken;
      balance.add_edited(record);
    }
    if (theirs == Step::kRecord) {
      const Json record = Json::parse(extracted->record(), nullptr, false);
      if (record.is_discarded()) return Compared::kExtractedBroken;
      balance.add_extracted(record);
    }
  }
}

// The previous comments file in `zerv_dir` and its edits: its entries that injection would
// write and that differ from the file of extracted comments beside it (all of them when
// there is none, or it is no array of records). A file equal to that one holds no edit.
// Both are read a record at a time. Throws platform::FileError when either file exists but
// cannot be read.
PreviousComments previous_comments(const fs::path& zerv_dir) {
  PreviousComments previous;
  std::optional<platform::Descriptor> file = open_comments_file(zerv_dir / kCommentsFileName);
  if (!file) return previous;
  // Extracted comments that are there but cannot be read stop the extraction too, which
  // would otherwise replace the pair on a guess.
  std::optional<platform::Descriptor> extracted_file =
      open_comments_file(zerv_dir / kExtractedFileName);
  // A record one level less deep than the bound: the file's array is one more.
  constexpr std::size_t kRecordDepth = platform::kMaxJsonDepth - 1;
  RecordStream comments(std::move(*file), (zerv_dir / kCommentsFileName).string(), kRecordDepth);
  std::optional<RecordStream> extracted;
  if (extracted_file) {
    extracted.emplace(std::move(*extracted_file), (zerv_dir / kExtractedFileName).string(),
                      kRecordDepth);
  }
  EntryBalance balance;
  Compared compared;
  {
    // The extracted comments are read on another thread while this one reads the others.
    std::optional<ReadAhead> ahead;
    if (extracted) ahead.emplace(*extracted);
    compared = compare_records(comments, ahead ? &*ahead : nullptr, balance);
  }
  if (compared == Compared::kExtractedBroken) {
    // Extracted comments that cannot be read tell nothing: every entry counts.
    balance = EntryBalance();
    comments.rewind();
    compared = compare_records(comments, nullptr, balance);
  }
  if (compared == Compared::kCommentsBroken) {
    if (extracted && same_contents(comments.file(), extracted->file())) return previous;
    previous.unreadable = true;
  } else {
    previous.edits = balance.edits();
    if (previous.edits.count() == 0) return previous;
  }
  previous.file = comments.take_file();
  return previous;
}

// A path that may be thousands of characters long, cut to its first few names for a
// message line.
std::string shortened_path(const std::string& relative) {
  constexpr std::size_t kShown = 60;
  if (relative.size() <= kShown) return shown_name(relative);
  std::size_t cut = kShown;
  while (cut > 0 && (static_cast<unsigned char>(relative[cut]) & 0xC0) == 0x80) --cut;
  return shown_name(relative.substr(0, cut)) + "…";
}

// The comments file while the records come in: opened with the first record (or the first
// file whose name has no JSON form), so that a run that finds nothing creates nothing;
// the totals are counted as records are written. The same bytes go to the file of
// extracted comments, which injection compares the edited file with.
class CommentsOutput {
 public:
  explicit CommentsOutput(fs::path project) : project_(std::move(project)) {}

  void add(FileOutcome& outcome) {
    if (!outcome.failure.empty()) throw std::runtime_error(outcome.failure);
    edits_found_ += outcome.edits_found;
    if (outcome.record.empty() && outcome.skipped_name.empty()) return;
    if (!file_) open();
    if (!outcome.skipped_name.empty()) {
      skipped_.push_back(std::move(outcome.skipped_name));
      return;
    }
    // Records wait, moved and not copied, until there are enough for one write.
    waiting_bytes_ += outcome.record.size();
    waiting_.push_back(std::move(outcome.record));
    ++files_;
    comments_ += outcome.comments;
    if (waiting_bytes_ >= kFlushAt || waiting_.size() >= kMostWaiting) flush();
  }

  bool opened() const { return file_ != nullptr; }

  // Ends the document and puts the files in place; `previous`, when given, is first kept
  // as the previous comments file, copied from its start.
  void finish(const platform::Descriptor* previous) {
    flush(files_ == 0 ? "]" : "\n]");
    if (previous != nullptr) {
      const fs::path zerv_dir = project_ / ".zerv";
      previous_file_ = zerv_dir / kPreviousFileName;
      const auto copy = replacement_of(zerv_file_target(project_, zerv_dir, kPreviousFileName));
      copy_file(*previous, *copy);
      commit(*copy);
    }
    // The two go in together or not at all: an edited comments file beside extracted
    // comments of another run would make injection take unedited entries for edits, or the
    // other way round.
    try {
      platform::commit_together(*extracted_, *file_);
    } catch (const platform::FileError& error) {
      throw SaveError(std::string(kSaveFailed) + error.what());
    }
  }

  const fs::path& output_file() const { return output_file_; }
  const fs::path& previous_file() const { return previous_file_; }
  std::size_t files() const { return files_; }
  std::size_t comments() const { return comments_; }
  std::size_t edits_found() const { return edits_found_; }
  const std::vector<std::string>& skipped() const { return skipped_; }

 private:
  static constexpr std::size_t kFlushAt = 1 << 20;
  static constexpr std::size_t kMostWaiting = 256;

  void open() {
    const fs::path zerv_dir = project_ / ".zerv";
    platform::make_directory(zerv_dir, 0777);
    output_file_ = zerv_dir / kCommentsFileName;
    file_ = replacement_of(zerv_file_target(project_, zerv_dir, kCommentsFileName));
    extracted_ = replacement_of(zerv_file_target(project_, zerv_dir, kExtractedFileName));
  }

  // Copies what `from` holds, a piece at a time.
  static void copy_file(const platform::Descriptor& from, platform::FileReplacement& to) {
    constexpr std::size_t kPiece = 1 << 20;
    std::string piece(kPiece, '\0');
    for (off_t offset = 0;;) {
      const ssize_t n = ::pread(from.get(), piece.data(), kPiece, offset);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0)
        throw std::runtime_error(std::string("cannot read the comments file: ") +
                                 std::strerror(errno));
      if (n == 0) return;
      offset += n;
      try {
        to.append(std::string_view(piece.data(), static_cast<std::size_t>(n)));
      } catch (const platform::FileError& error) {
        throw SaveError(std::string(kSaveFailed) + error.what());
      }
    }
  }

  // Writes the waiting records, each led by its separator ("[" and a line end before the
  // first), then `end`.
  void flush(std::string_view end = {}) {
    pieces_.clear();
    for (const std::string& record : waiting_) {
      pieces_.push_back(written_files_++ == 0 ? "[\n" : ",\n");
      pieces_.push_back(record);
    }
    if (written_files_ == 0 && !end.empty()) pieces_.push_back("[");
    pieces_.push_back(end);
    try {
      file_->append(pieces_);
      extracted_->append(pieces_);
    } catch (const platform::FileError& error) {
      throw SaveError(std::string(kSaveFailed) + error.what());
    }
    waiting_.clear();
    waiting_bytes_ = 0;
  }

  fs::path project_;
  fs::path output_file_;
  fs::path previous_file_;
  std::unique_ptr<platform::FileReplacement> file_;
  std::unique_ptr<platform::FileReplacement> extracted_;
  std::vector<std::string> waiting_;  // records not yet written
  std::size_t waiting_bytes_ = 0;
  std::size_t written_files_ = 0;
  std::vector<std::string_view> pieces_;
  std::size_t files_ = 0;
  std::size_t comments_ = 0;
  std::size_t edits_found_ = 0;
  std::vector<std::string> skipped_;
};

// Scans the tree below `project` (the working directory) into `output`: the walk hands
// each source file to the workers as it lists it, and the records are written in walk
// order as they are done.
void scan_into(const fs::path& project, const std::vector<std::string>& ignore,
               const PendingEdits& edits, CommentsOutput& output,
               std::vector<std::string>& too_deep) {
  OrderedExtraction extraction(ignore, edits, [&](std::span<FileOutcome> run) {
    for (FileOutcome& outcome : run) output.add(outcome);
  });
  std::optional<platform::ProjectRoot> root;  // opened at the first link
  platform::walk_open_tree(
      project,
      [&](const platform::OpenDirectory& directory, std::vector<platform::WalkEntry>& entries) {
        platform::throw_if_interrupted();
        for (platform::WalkEntry& entry : entries) {
          const bool link = entry.kind == platform::EntryKind::kSymlink;
          if (entry.kind != platform::EntryKind::kRegular && !link) continue;
          const CompiledPatterns* patterns = patterns_for_name(entry.name);
          if (patterns == nullptr) continue;
          std::string relative = platform::relative_child(directory.relative, entry.name);
          // A link that leads out of the project (or loops, or leads nowhere) is skipped like
          // any file that cannot be read: what lies outside is not the project's to extract.
          if (link) {
            if (!root) root = platform::open_project_root(project);
            if (!platform::resolve_in_project(*root, relative)) continue;
          }
          extraction.add({directory.handle, std::move(entry.name), std::move(relative), patterns});
        }
      },
      platform::UnlistableDirectory::kSkipDenied,
      [&](const std::string& relative) { too_deep.push_back(relative); });
  extraction.finish();
}

}  // namespace

const std::span<const ExtensionEntry> RemarkHarvest::SUPPORTED_EXTENSIONS = kExtensions;
const std::span<const LanguagePatterns> RemarkHarvest::COMMENT_PATTERNS = kPatterns;

RemarkHarvest::RemarkHarvest() { load_gitignore(); }

RemarkHarvest::RemarkHarvest(std::vector<std::string> gitignore_patterns)
    : gitignore_patterns_(std::move(gitignore_patterns)) {}

void RemarkHarvest::load_gitignore() {
  const fs::path path = fs::current_path() / ".gitignore";
  // A dangling link counts as no file; a failure to tell reaches the caller.
  if (!platform::followed_kind(path)) return;
  try {
    // Decoding runs ahead of the line splitting, so an invalid byte anywhere in the file
    // leaves the list empty.
    const std::optional<std::string> text = platform::read_text_strict(platform::read_file(path));
    if (!text) return;
    for (const std::string& raw : platform::split_lines_lf(*text)) {
      std::string line = platform::strip(raw);
      if (!line.empty() && line[0] != '#') gitignore_patterns_.push_back(std::move(line));
    }
  } catch (const std::exception&) {
    // A directory, a FIFO or an unreadable file: nothing is ignored.
  }
}

std::optional<std::string_view> RemarkHarvest::language_of_suffix(std::string_view suffix) {
  for (const ExtensionEntry& entry : kExtensions) {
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

std::optional<std::string_view> RemarkHarvest::get_language(const fs::path& file_path) {
  const std::string name = platform::file_name_of(file_path);
  const std::string_view suffix = platform::name_suffix(name);
  if (suffix.empty()) return std::nullopt;
  return language_of_suffix(lower_suffix(suffix));
}

bool RemarkHarvest::is_ignored(const fs::path& file_path) const {
  return is_ignored_by(gitignore_patterns_, file_path, fs::current_path());
}

std::vector<RemarkSpan> RemarkHarvest::extract_comments_from_content(std::string_view content,
                                                                     std::string_view language) {
  std::vector<RemarkSpan> spans;
  const LanguagePatterns* patterns = patterns_of(language);
  if (patterns == nullptr) return spans;
  // The patterns need UTF-8; dropping invalid bytes keeps every line end, so the line
  // numbers stay those of the given text.
  std::string decoded;
  if (!platform::is_valid_utf8(content)) {
    decoded = platform::decode_utf8_lossy(content);
    content = decoded;
  }
  for_each_comment(content, compiled(*patterns),
                   [&](std::size_t start_line, std::size_t end_line, std::string_view text) {
                     spans.push_back({start_line, end_line, std::string(text)});
                   });
  return spans;
}

std::vector<std::string_view> RemarkHarvest::first_comments(std::string_view content,
                                                            std::string_view language,
                                                            std::size_t count) {
  std::vector<std::string_view> texts;
  const LanguagePatterns* patterns = patterns_of(language);
  if (patterns == nullptr || count == 0) return texts;
  for_each_comment(content, compiled(*patterns),
                   [&](std::size_t, std::size_t, std::string_view text) {
                     texts.push_back(text);
                     return texts.size() < count;
                   });
  return texts;
}

std::optional<FileRemarks> RemarkHarvest::extract_comments_from_file(
    const fs::path& file_path) const {
  const fs::path cwd = fs::current_path();
  if (is_ignored_by(gitignore_patterns_, file_path, cwd)) return std::nullopt;
  const std::optional<std::string_view> language = get_language(file_path);
  if (!language) return std::nullopt;
  try {
    const std::string text = platform::read_text_lossy_moved(platform::read_file(file_path));
    std::vector<RemarkSpan> spans = extract_comments_from_content(text, *language);
    if (spans.empty()) return std::nullopt;
    FileRemarks record;
    record.file = platform::relative_path_text(file_path, cwd)
                      .value_or(platform::normalized_path_text(file_path));
    record.comments.reserve(spans.size());
    for (RemarkSpan& span : spans) {
      record.comments.push_back(
          {line_text(span.start_line, span.end_line), std::move(span.comment_text)});
    }
    return record;
  } catch (const std::exception&) {
    // Missing, unreadable, a directory or a FIFO: the file yields nothing.
    return std::nullopt;
  }
}

std::vector<FileRemarks> RemarkHarvest::scan_directory(
    const std::optional<fs::path>& directory_path) const {
  const fs::path root = directory_path ? *directory_path : fs::current_path();
  std::vector<fs::path> files;
  platform::walk_tree(root,
                      [&](const fs::path& directory, std::vector<platform::WalkEntry>& entries) {
                        platform::throw_if_interrupted();
                        for (const platform::WalkEntry& entry : entries) {
                          if (platform::is_regular_file_entry(directory, entry))
                            files.push_back(directory / entry.name);
                        }
                      });
  std::vector<std::optional<FileRemarks>> records = extract_in_parallel(files);
  std::vector<FileRemarks> results;
  for (std::optional<FileRemarks>& record : records) {
    if (record) results.push_back(std::move(*record));
  }
  return results;
}

std::vector<std::optional<FileRemarks>> RemarkHarvest::extract_in_parallel(
    const std::vector<fs::path>& files) const {
  // Reading and matching dominate a large scan and each file is independent, so several
  // threads share the list; the results keep the list's order, and the error that a
  // one-by-one pass would have met first is the one reported.
  constexpr std::size_t kFilesPerThread = 64;
  std::vector<std::optional<FileRemarks>> records(files.size());
  platform::parallel_for(
      files.size(), [&](std::size_t i) { records[i] = extract_comments_from_file(files[i]); },
      files.size() < kFilesPerThread ? 1 : 0);
  return records;
}

std::string comments_document(const std::vector<FileRemarks>& results) {
  return document_of(results, nullptr);
}

std::vector<std::string> RemarkHarvest::save_to_json(const std::vector<FileRemarks>& results,
                                                     const std::string& output_file) {
  // A record that is not UTF-8 has no JSON form; it is left out rather than failing the
  // whole file.
  std::vector<std::string> skipped;
  const std::string document = document_of(results, &skipped);
  try {
    platform::write_file_atomic(output_file, document);
  } catch (const std::exception& error) {
    throw SaveError(std::string(kSaveFailed) + error.what());
  }
  return skipped;
}

void set_read_hook(std::function<void(const std::string& relative)> hook) {
  read_hook() = std::move(hook);
}

bool extract_comments() {
  try {
    RemarkHarvest harvest;
    platform::print("正在扫描目录并提取注释...");
    const fs::path project = fs::current_path();
    const PreviousComments previous = previous_comments(project / ".zerv");
    CommentsOutput output(project);
    std::vector<std::string> too_deep;
    scan_into(project, harvest.gitignore_patterns(), previous.edits, output, too_deep);
    for (const std::string& directory : too_deep) {
      platform::print("警告: 目录层级过深，无法打开，已跳过: " + shortened_path(directory));
    }
    if (!output.opened()) {
      platform::print("未找到任何包含注释的编程语言文件。");
      return true;
    }
    // Edits that the sources do not hold yet would be lost with the file: it is kept.
    const bool keep_previous =
        previous.file && (previous.unreadable || output.edits_found() < previous.edits.count());
    output.finish(keep_previous ? &*previous.file : nullptr);
    for (const std::string& name : output.skipped()) {
      platform::print("警告: 文件名不是有效的UTF-8，其注释未写入: " + shown_name(name));
    }
    if (keep_previous) {
      platform::print("原注释文件含有尚未注入的修改，已保留为: " +
                      shown_name(output.previous_file().string()));
    }
    platform::print("注释提取完成！");
    platform::print("扫描的文件数量: " + std::to_string(output.files()));
    platform::print("提取的注释总数: " + std::to_string(output.comments()));
    platform::print("结果已保存到: " + shown_name(output.output_file().string()));
    return true;
  } catch (const std::exception& error) {
    platform::print(std::string("注释提取过程中发生错误: ") + lingua::shown(reason_of(error)));
    return false;
  }
}

}  // namespace zerv::remark_harvest
