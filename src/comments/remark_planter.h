// remark_planter: writes the edited one-line comments of the comments file
// (.zerv/comments.json) back into the project's source files, after a typed confirmation.
//
// The engine (RemarkPlanter) reports every problem through InjectionStats::errors and
// never prints; the command inject_comments_from_files() talks to the user.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comments/line_rewrite.h"
#include "comments/remark_harvest.h"
#include "localisation/lingua.h"
#include "platform/errors.h"

namespace zerv::remark_planter {

namespace fs = std::filesystem;
using Json = nlohmann::json;

// A language and the text that opens a line comment in it.
struct CommentPrefix {
  std::string_view language;
  std::string_view prefix;
};

// The 37 languages that injection writes, in table order. perl, html, xml, css, scss, sass,
// less, vue and r have no row: their files are not injected.
extern const std::span<const CommentPrefix> comment_prefixes;

// A line number that passed validation: positive, kept as its ASCII decimal digits so that
// any size prints exactly.
class LineNumber {
 public:
  explicit LineNumber(std::string digits) : digits_(std::move(digits)) {}
  const std::string& text() const { return digits_; }
  // The 1-based index when it fits in memory at all, else nothing (then no file has
  // that many lines).
  std::optional<std::size_t> index() const;

 private:
  std::string digits_;
};

// What one injection run did.
// Ctrl-C during an injection: the files put in place before it stay (each whole), the one
// being read or about to be put in place stays as it was. `files_written` counts the
// former, as InjectionStats::files_modified would.
struct InjectionInterrupted : Interrupted {
  std::size_t files_written = 0;
};

struct InjectionStats {
  std::size_t files_modified = 0;     // records whose file got at least one new comment
  std::size_t comments_injected = 0;  // lines rewritten
  std::size_t skipped_multiline = 0;  // entries whose line is a range or no positive number
  std::vector<std::string> errors;    // one message per failed record or entry, in order
};

// One comment to put on a line: `stored` is the entry's content as the comments file holds
// it, `text` what is written after the comment marker.
// `origin` is the text the extraction found for the comment the entry names, and
// `occurrence` which of the line's comments of that text it is (0 for the first); an entry
// without an origin names the line's comments in their order. `adds` marks an entry for a
// line where the extraction found no comment: it adds one, and a comment found there now
// means the file changed.
struct PlannedComment {
  LineNumber line;
  std::string stored;
  std::string text;
  std::optional<std::string> origin = std::nullopt;
  std::size_t occurrence = 0;
  bool adds = false;
};

// How one planned comment ended.
struct CommentOutcome {
  enum Kind {
    kInjected,   // the line was rewritten
    kUnchanged,  // the line already carries exactly this comment: left alone
    kFailed,     // the file could not be read or written, or has no such line
    kRefused,    // writing it would damage the code; `reason` says why
    kSkipped,    // left out with the other entries of its line, whose refusal was reported
  };
  Kind kind;
  std::string reason;
};

// A member of an entry as injection reads it: missing, text, or any other value.
struct EntryField {
  bool present = false;
  bool is_text = false;
  std::string text;  // when is_text
  Json other;        // when present and not text
};

// One entry of a record's "comments" list: an object, read for its "line" and "content"
// members only, or any other value, kept whole.
struct CommentEntry {
  bool is_object = false;
  Json value;  // when not an object
  EntryField line;
  EntryField content;
};

// One record of the comments file. `value` is the record itself, less its "comments" member
// when that is a list: the list is `comments`, read entry by entry.
struct CommentRecord {
  Json value;
  std::optional<std::vector<CommentEntry>> comments;
  // The record's place among the extracted records, when they were read beside the comments
  // file by load_comments_and_extracted(): on an extracted record, its own place; on a record
  // of the comments file, the place of the extracted record whose text it equals byte for
  // byte, which is then not read a second time and is this record.
  std::optional<std::size_t> extracted_place;

  // The record `record` read the same way. Only what injection reads is kept: members other
  // than "file" and "comments" are left out, and lists and objects other than the comments
  // list keep their size but not their members.
  static CommentRecord from_json(const Json& record);
};

class RemarkPlanter {
 public:
  // Creates the extractor, which reads the working directory's .gitignore.
  RemarkPlanter();

  // The text opening a line comment in the language of `file_path`, or nothing when the
  // file's language is unknown or has no row in comment_prefixes.
  std::optional<std::string> get_language_comment_prefix(const fs::path& file_path) const;

  // The line number stored as `line_str`, or nothing for a range ("3-5"), a negative
  // number, zero or a text that is no whole number. Numbers are read as Python's int()
  // reads them: white space around, "+", digits of any script, single underscores.
  static std::optional<LineNumber> validate_line_number(std::string_view line_str);

  // Rewrites line `line_num` of `file_path` to carry `comment` after `comment_prefix`.
  // True also when the line already carries it. False when the file cannot be read as
  // UTF-8 or written, has fewer lines, or the comment was refused; the file is then
  // unchanged.
  bool inject_comment_to_file(const fs::path& file_path, const LineNumber& line_num,
                              std::string_view comment, std::string_view comment_prefix) const;

  // Puts every planned comment into `file_path`, read once and written once (through a
  // unnamed temporary file and a rename). A comment with an origin stands for the comment
  // of the line that holds that text (refused when none does any more, unchanged when one
  // holds its own text already); otherwise the k-th comment planned for a line stands for
  // the k-th comment the extraction lists on it. One equal to it changes nothing, an edited one
  // is written as typed: the line's bytes stay, but for the comment's text as extracted, which
  // gives way to the new text where it stood; a line without any comment gets one
  // appended in the language's form (`comment_prefix`). A rewrite may change comments only:
  // the line must read the same with its comments removed, and comments spanning lines
  // must stay as they were; a line whose rewrite breaks this is left as it is. One outcome
  // per comment; when the file cannot be read or written, every comment fails and the file
  // is unchanged. Costs time linear in the file's size and the number of comments.
  std::vector<CommentOutcome> inject_comments_to_file(
      const fs::path& file_path, std::string_view language, std::string_view comment_prefix,
      std::span<const PlannedComment> comments) const;

  // The array held by the comments file, or nothing when it is missing, unreadable, not
  // UTF-8, starts with a byte-order mark, is no JSON or not an array.
  static std::optional<std::vector<Json>> load_comments_from_json(const fs::path& json_path);
  // The same array read straight into records, refused in the same cases. Costs far less
  // than the whole document as JSON values when it holds many comments.
  static std::optional<std::vector<CommentRecord>> load_comment_records(const fs::path& json_path);
  // The comments file and the file of extracted comments, read as load_comment_records()
  // reads each (nothing for either when it reads nothing). The two files are read at once,
  // and a record of the extracted comments whose text equals the comments file's record at
  // the same place is not read again: that record stands for it (see extracted_place).
  // Throws platform::FileError when the comments file exists but cannot be read.
  struct CommentsAndExtracted {
    std::optional<std::vector<CommentRecord>> records;
    std::optional<std::vector<CommentRecord>> extracted;
  };
  static CommentsAndExtracted load_comments_and_extracted(const fs::path& comments_path,
                                                          const fs::path& extracted_path);

  // The comments file read beside the file of extracted comments for injection, a record
  // of each at a time (an extraction writes both in the same order): only the records that
  // may hold an edit are kept. A record that equals the extracted record at its place byte
  // for byte, is its file's first extracted record and has no content with white space
  // around it edits nothing: it is checked and counted as it goes by, and left out.
  struct LoadedComments {
    std::vector<CommentRecord> records;      // the records kept, in order
    std::vector<std::size_t> numbers;        // each kept record's number in the comments file
    std::vector<CommentRecord> extracted;    // the extracted records the kept ones may name
    bool with_extracted = false;             // the extracted comments were read
    std::size_t record_count = 0;            // records in the comments file
    std::size_t comment_count = 0;           // their entries, as the totals line counts them
    std::optional<std::string> count_error;  // the first record whose entries cannot be counted
    std::size_t skipped_multiline = 0;       // in the records left out
  };
  // Nothing when the comments file is missing, no array of records, not UTF-8 or starts
  // with a byte-order mark; extracted comments that cannot be read are read as none.
  // Throws platform::FileError when the comments file exists but cannot be read, and
  // std::bad_alloc when memory runs out.
  static std::optional<LoadedComments> load_for_injection(const fs::path& comments_path,
                                                          const fs::path& extracted_path);
  // inject_comment_records for what load_for_injection() kept.
  InjectionStats inject_loaded(const LoadedComments& loaded,
                               const std::optional<fs::path>& current_dir = std::nullopt) const;

  // Injects the one-line comments of `comments_data` (records of the comments file) into
  // the files they name, resolved against `current_dir` (the working directory when
  // omitted). Only regular files inside `current_dir`, after links are resolved, are
  // touched. Throws std::runtime_error for a record of the wrong shape; the files
  // rewritten until then stay rewritten.
  InjectionStats inject_comments(const std::vector<Json>& comments_data,
                                 const std::optional<fs::path>& current_dir = std::nullopt) const;
  // The same for records read by load_comment_records(). `extracted`, the records of the
  // file of extracted comments (remark_harvest::kExtractedFileName), tells which comment
  // each entry names and whether it was edited; a record without one there is compared
  // with the comments its file holds now. Only edited entries are written: a record
  // without any is left alone, whatever its file. An entry whose line no longer holds the
  // comment it names is refused. A link is written through only when its target's name
  // gives the same language as its own. Files are written on several threads, each one
  // on the disk before its new version takes the old one's place.
  InjectionStats inject_comment_records(
      const std::vector<CommentRecord>& records,
      const std::optional<fs::path>& current_dir = std::nullopt,
      const std::vector<CommentRecord>* extracted = nullptr) const;

 private:
  // inject_comment_records for records numbered `numbers` in the comments file (their
  // places, counted from 1, when empty).
  InjectionStats inject_numbered(const std::vector<CommentRecord>& records,
                                 const std::vector<std::size_t>& numbers,
                                 const std::optional<fs::path>& current_dir,
                                 const std::vector<CommentRecord>* extracted) const;

  // The extraction side: its language table and scanner tell which comment a line
  // carries. Creating it reads the project's .gitignore.
  remark_harvest::RemarkHarvest extractor_;
};

// The number of entries of record `number` of the comments file, as the totals line counts
// them. Throws for a record that is no object or has "comments" that cannot be counted.
std::size_t counted_entries(const CommentRecord& record, std::size_t number);

// remark_planter's own text table (English only) and its lookup: the text of `key` with
// its placeholders filled, or `key` itself when the table lacks it. warning_details is a
// list: t_list gives it.
std::string t(std::string_view key, const std::vector<lingua::TextArg>& values = {});
std::vector<std::string> t_list(std::string_view key);

// Prints the danger warning and reads the typed answer: true for "CONFIRM", false for a
// cancel word ("cancel", "c", "no", "n" in any case) and, after the invalid_confirmation
// line, for any other answer. End of input throws EndOfInput.
bool show_warning_and_get_confirmation();

// The injection command: loads .zerv/comments.json of the working directory, shows the
// totals, asks for the confirmation, injects and prints the statistics. Ordinary errors
// become one printed line. True when every comment went in (or needed no change) and when
// the user cancelled; false after any error line: no comments file, nothing loaded, a
// comment or file listed among the errors, or the catch-all line.
bool inject_comments_from_files();

}  // namespace zerv::remark_planter
