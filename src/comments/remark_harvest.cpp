#include "comments/remark_harvest.h"

#include <sys/stat.h>

#include <algorithm>
#include <array>
#include <cctype>
#include <cerrno>
#include <cstring>

#include "platform/console.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/json.h"
#include "platform/parallel.h"
#include "platform/paths.h"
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

// Start offsets of the lines of a text; a position's line number is the count of starts
// at or before it.
class LineTable {
 public:
  explicit LineTable(std::string_view text) {
    starts_.push_back(0);
    for (std::size_t at = text.find('\n'); at != std::string_view::npos;
         at = text.find('\n', at + 1)) {
      starts_.push_back(at + 1);
    }
  }
  std::size_t line_of(std::size_t offset) const {
    return static_cast<std::size_t>(std::upper_bound(starts_.begin(), starts_.end(), offset) -
                                    starts_.begin());
  }

 private:
  std::vector<std::size_t> starts_;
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

void add_span(std::vector<RemarkSpan>& spans, std::size_t start_line, std::size_t end_line,
              std::string_view captured) {
  const std::string_view text = platform::strip_view(captured);
  if (!text.empty()) spans.push_back({start_line, end_line, std::string(text)});
}

// A language's patterns, compiled.
struct CompiledPatterns {
  std::vector<const platform::Regex*> single_line;
  std::vector<const platform::Regex*> multiline;
};

const CompiledPatterns& compiled(const LanguagePatterns& entry) {
  static const std::vector<CompiledPatterns> table = [] {
    std::vector<CompiledPatterns> out;
    for (const LanguagePatterns& language : kPatterns) {
      CompiledPatterns& patterns = out.emplace_back();
      for (std::string_view p : language.single_line) {
        if (!matches_within_lines(p)) {
          throw std::logic_error("line pattern can match across lines: " + std::string(p));
        }
        patterns.single_line.push_back(&platform::Regex::cached(p));
      }
      for (std::string_view p : language.multiline) {
        patterns.multiline.push_back(
            &platform::Regex::cached(p, platform::kRegexDotAll | platform::kRegexMultiline));
      }
    }
    return out;
  }();
  return table[static_cast<std::size_t>(&entry - kPatterns.data())];
}

constexpr auto kTrusted = platform::SubjectCheck::kTrusted;

// A line pattern over the whole text: its matches are those of each line in turn.
void scan_line_pattern(const platform::Regex& regex, std::string_view content,
                       const LineTable& lines, std::vector<RemarkSpan>& spans) {
  regex.for_each_match(
      content,
      [&](const platform::RegexMatch& match) {
        const std::size_t line = lines.line_of(match.start());
        add_span(spans, line, line, match.group(1));
      },
      0, kTrusted);
}

void scan_block_pattern(const platform::Regex& regex, std::string_view content,
                        const LineTable& lines, std::vector<RemarkSpan>& spans) {
  regex.for_each_match(
      content,
      [&](const platform::RegexMatch& match) {
        add_span(spans, lines.line_of(match.start()), lines.line_of(match.end()), match.group(1));
      },
      0, kTrusted);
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

bool is_ignored_by(const std::vector<std::string>& patterns, const fs::path& file_path,
                   const fs::path& cwd) {
  std::optional<std::string> relative = platform::relative_path_text(file_path, cwd);
  if (!relative) return false;
  std::replace(relative->begin(), relative->end(), '\\', '/');
  const std::string_view path = *relative;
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

bool record_is_utf8(const FileRemarks& record) {
  if (!platform::is_valid_utf8(record.file)) return false;
  return std::all_of(record.comments.begin(), record.comments.end(), [](const RemarkLine& c) {
    return platform::is_valid_utf8(c.line) && platform::is_valid_utf8(c.content);
  });
}

// Appends one record in the document's layout: the record at depth 1 of the array, its
// comments at depth 3.
void append_record(std::string& out, const FileRemarks& record) {
  out += "  {\n    \"file\": ";
  platform::append_json_string(out, record.file);
  out += ",\n    \"comments\": [";
  for (std::size_t i = 0; i < record.comments.size(); ++i) {
    out += i == 0 ? "\n      {\n        \"line\": " : ",\n      {\n        \"line\": ";
    platform::append_json_string(out, record.comments[i].line);
    out += ",\n        \"content\": ";
    platform::append_json_string(out, record.comments[i].content);
    out += "\n      }";
  }
  out += record.comments.empty() ? "]\n  }" : "\n    ]\n  }";
}

// The document of the records that can be written; the names of the others go to
// `skipped` when it is given.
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

// Creates the last level of `path`; an existing directory is fine.
void make_directory(const fs::path& path) {
  if (::mkdir(path.c_str(), 0777) == 0) return;
  const int err = errno;
  struct stat st {};
  if (err == EEXIST && ::stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) return;
  throw std::runtime_error("cannot create directory " + path.string() + ": " + std::strerror(err));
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
  const LineTable lines(content);
  const CompiledPatterns& regexes = compiled(*patterns);
  for (const platform::Regex* regex : regexes.single_line) {
    scan_line_pattern(*regex, content, lines, spans);
  }
  for (const platform::Regex* regex : regexes.multiline) {
    scan_block_pattern(*regex, content, lines, spans);
  }
  return spans;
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
      std::string line = std::to_string(span.start_line);
      if (span.end_line != span.start_line) {
        line += '-';
        line += std::to_string(span.end_line);
      }
      record.comments.push_back({std::move(line), std::move(span.comment_text)});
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

void extract_comments() {
  try {
    RemarkHarvest harvest;
    platform::print("正在扫描目录并提取注释...");
    const std::vector<FileRemarks> results = harvest.scan_directory();
    if (results.empty()) {
      platform::print("未找到任何包含注释的编程语言文件。");
      return;
    }
    const fs::path zerv_dir = fs::current_path() / ".zerv";
    make_directory(zerv_dir);
    const fs::path output_file = zerv_dir / "comments.json";
    const std::vector<std::string> skipped =
        RemarkHarvest::save_to_json(results, output_file.string());
    for (const std::string& name : skipped) {
      platform::print("警告: 文件名不是有效的UTF-8，其注释未写入: " + printable_name(name));
    }
    std::size_t total_files = 0;
    std::size_t total_comments = 0;
    for (const FileRemarks& record : results) {
      if (!record_is_utf8(record)) continue;
      ++total_files;
      total_comments += record.comments.size();
    }
    platform::print("注释提取完成！");
    platform::print("扫描的文件数量: " + std::to_string(total_files));
    platform::print("提取的注释总数: " + std::to_string(total_comments));
    platform::print("结果已保存到: " + output_file.string());
  } catch (const std::exception& error) {
    platform::print(std::string("注释提取过程中发生错误: ") + error.what());
  }
}

}  // namespace zerv::remark_harvest
