// remark_harvest: finds the comments of source files by per-language patterns and stores
// them in the project's comments file, .zerv/comments.json.
//
// The language tables are fixed; the scanner works on text in memory
// (extract_comments_from_content), so other modules can find the comment on a given line
// of a text they hold without touching the disk.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zerv::remark_harvest {

namespace fs = std::filesystem;

// One row of the extension table: a file suffix (lower case, with its dot) and the name of
// the language it means.
struct ExtensionEntry {
  std::string_view extension;
  std::string_view language;
};

// The comment patterns of one language. `single_line` patterns run on each line alone,
// without flags; `multiline` patterns run on the whole text with the dot-all and
// multi-line flags. Each pattern has exactly one capture group: the comment.
struct LanguagePatterns {
  std::string_view language;
  std::span<const std::string_view> single_line;
  std::span<const std::string_view> multiline;
};

// One comment found by the scanner. Lines count from 1; `end_line` equals `start_line`
// for a comment on one line. `comment_text` is the captured text, trimmed, never empty;
// a comment over several lines keeps its inner line feeds.
struct RemarkSpan {
  std::size_t start_line = 0;
  std::size_t end_line = 0;
  std::string comment_text;

  bool operator==(const RemarkSpan&) const = default;
};

// One entry of a file's record: `line` is "12" for a comment on one line and "12-15" for
// one over several lines; `content` is the comment text.
struct RemarkLine {
  std::string line;
  std::string content;

  bool operator==(const RemarkLine&) const = default;
};

// The comments of one file. `file` is the path relative to the working directory (or the
// path's own text when it does not lie under it); `comments` is never empty.
struct FileRemarks {
  std::string file;
  std::vector<RemarkLine> comments;

  bool operator==(const FileRemarks&) const = default;
};

// A failure to write the comments file; the text starts with "保存JSON文件失败: ".
class SaveError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

class RemarkHarvest {
 public:
  // Suffix to language, in table order (59 rows, 46 languages).
  static const std::span<const ExtensionEntry> SUPPORTED_EXTENSIONS;
  // Language to patterns, in table order (45 languages: all but "r").
  static const std::span<const LanguagePatterns> COMMENT_PATTERNS;

  // Reads the working directory's .gitignore into gitignore_patterns().
  RemarkHarvest();
  // With the given ignore lines instead of reading .gitignore (tests, callers that hold
  // the lines already).
  explicit RemarkHarvest(std::vector<std::string> gitignore_patterns);

  // The non-empty, non-"#" lines of .gitignore, trimmed, in file order.
  const std::vector<std::string>& gitignore_patterns() const { return gitignore_patterns_; }

  // The language of a lower-cased suffix such as ".py", or nothing.
  static std::optional<std::string_view> language_of_suffix(std::string_view suffix);
  // The patterns of a language, or nullptr for a language without any (such as "r").
  static const LanguagePatterns* patterns_of(std::string_view language);

  // The language of a file from the lower-cased suffix of its name, or nothing (no suffix,
  // or one the table does not list).
  static std::optional<std::string_view> get_language(const fs::path& file_path);

  // True when one of the ignore lines turns the file away. Lines ending in "/" match a
  // leading directory, lines with an inner "/" match the path or a leading part of it,
  // every other line matches as a substring anywhere in the path relative to the working
  // directory. A path outside the working directory is never ignored.
  bool is_ignored(const fs::path& file_path) const;

  // The comments of `content` (text in memory, UTF-8, lines ending in "\n") in the given
  // language: first every single-line match (by pattern, then line, then position), then
  // every multi-line match (by pattern, then position). Nothing is merged or sorted. An
  // unknown language gives an empty list.
  static std::vector<RemarkSpan> extract_comments_from_content(std::string_view content,
                                                               std::string_view language);

  // The texts of the first `count` comments of extract_comments_from_content, found without
  // looking further; `content` must be valid UTF-8.
  static std::vector<std::string_view> first_comments(std::string_view content,
                                                      std::string_view language, std::size_t count);

  // The record of one file, or nothing when the file is ignored, has no supported
  // language, cannot be read or holds no comment. The file is read with invalid UTF-8
  // dropped and line ends translated to "\n".
  std::optional<FileRemarks> extract_comments_from_file(const fs::path& file_path) const;

  // The records of every regular file below `directory_path` (the working directory when
  // omitted) that holds comments, in walk order: a directory's entries in listing order,
  // then its subdirectories; links to directories are not entered.
  std::vector<FileRemarks> scan_directory(
      const std::optional<fs::path>& directory_path = std::nullopt) const;

  // Writes `results` as the comments file's JSON document (two-space indent, non-ASCII
  // unescaped, no final line end), replacing `output_file` through a temporary file and
  // a rename. A record whose `file` is not valid UTF-8 cannot be written as JSON: it is
  // left out, and its name is returned. Throws SaveError.
  static std::vector<std::string> save_to_json(const std::vector<FileRemarks>& results,
                                               const std::string& output_file = "comments.json");

 private:
  void load_gitignore();
  // extract_comments_from_file for each file, in the files' order.
  std::vector<std::optional<FileRemarks>> extract_in_parallel(
      const std::vector<fs::path>& files) const;

  std::vector<std::string> gitignore_patterns_;
};

// The JSON document of the comments file for `results`. Throws when a record is not valid
// UTF-8.
std::string comments_document(const std::vector<FileRemarks>& results);

// The files of the project's `.zerv` directory: the comments file; the comments as the last
// extraction found them, which injection compares the entries with to tell the edited ones
// and the lines that changed since; and the previous comments file, kept when a new
// extraction would replace edits that were not injected yet.
inline constexpr std::string_view kCommentsFileName = "comments.json";
inline constexpr std::string_view kExtractedFileName = "comments.extracted.json";
inline constexpr std::string_view kPreviousFileName = "comments.json.previous";

// Test seam: when set, the extraction command calls it on a worker thread with each source
// file's path relative to the working directory just before reading it; what it throws
// counts as a failure of that read.
void set_read_hook(std::function<void(const std::string& relative)> hook);

// The extraction command: scans the working directory and writes .zerv/comments.json,
// printing a short report. Ordinary errors become one printed line, and the result is
// false; a file whose record cannot be made (a read that fails for another reason than the
// file being gone or unreadable, no memory for it) is such an error, and the previous
// comments file then stays as it was. When the previous file holds edits that the sources
// do not hold yet, it is kept as comments.json.previous, and a line says so; it is compared
// with the extracted comments beside it a record at a time, so memory does not follow its
// size. A previous file that exists but cannot be opened or read is such an error too. The
// comments file is written only inside the project: a `.zerv` or `.zerv/comments.json` that
// is a link leading elsewhere is refused.
bool extract_comments();

}  // namespace zerv::remark_harvest
