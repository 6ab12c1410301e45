#include "comments/pending_edits.h"

#include <charconv>
#include <map>
#include <system_error>
#include <utility>

#include "comments/record_stream.h"
#include "comments/remark_harvest.h"
#include "platform/json.h"
#include "platform/text.h"

namespace zerv::remark_harvest {

namespace {

// The lines of an entry's `line` as line_text writes them: "12", or "12-15". Nothing for any
// other text, which no extraction writes.
std::optional<std::pair<std::size_t, std::size_t>> extracted_lines(std::string_view line) {
  const auto number = [](std::string_view digits) -> std::optional<std::size_t> {
    std::size_t value = 0;
    const char* end = digits.data() + digits.size();
    const auto [stop, error] = std::from_chars(digits.data(), end, value);
    if (error != std::errc() || stop != end || digits.starts_with('0')) return std::nullopt;
    return value;
  };
  const std::size_t dash = line.find('-');
  const std::optional<std::size_t> start = number(line.substr(0, dash));
  if (!start) return std::nullopt;
  if (dash == std::string_view::npos) return std::pair{*start, *start};
  const std::optional<std::size_t> end = number(line.substr(dash + 1));
  if (!end || *end <= *start) return std::nullopt;
  return std::pair{*start, *end};
}

// The entries of the records where the comments file and the extracted comments differ, by
// file: each counts once up in the comments file and once down in the extracted comments,
// so that an entry left as it was extracted cancels out wherever its records stand. What
// stays up are the edits, with every entry of the comments file that no extraction writes
// (no object, a line or text that is no text), which can never cancel out.
class EntryBalance {
 public:
  using Json = nlohmann::json;

  // A record of the comments file.
  void add_edited(const Json& record) {
    if (!record.is_object()) {
      ++unreadable_;
      return;
    }
    const auto comments = record.find("comments");
    if (comments == record.end() || comments->is_null()) return;
    if (!comments->is_array()) {
      ++unreadable_;
      return;
    }
    const auto file = record.find("file");
    if (file == record.end() || !file->is_string()) {
      unreadable_ += comments->size();
      return;
    }
    add(file->get_ref<const std::string&>(), *comments, 1);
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
    edits.add_unfindable(unreadable_);
    for (const auto& [file, counts] : by_file_) {
      for (const auto& [entry, count] : counts) {
        const auto lines = extracted_lines(entry.first);
        for (long i = 0; i < count; ++i) {
          if (lines) {
            edits.add(file, lines->first, lines->second, entry.second);
          } else {
            edits.add_unfindable(1);
          }
        }
      }
    }
    edits.sort();
    return edits;
  }

 private:
  using Counts = std::map<std::pair<std::string, std::string>, long>;  // line, text: count

  // Counts the entries of `file` in `comments`: up for the comments file's, their texts
  // trimmed; down for the extracted ones' whose text is as an extraction writes it (trimmed,
  // not empty), so that no other extracted entry cancels an edit. An entry of the comments
  // file that is no object, or whose line or text is no text, goes up as unreadable.
  void add(const std::string& file, const Json& comments, long by) {
    Counts* counts = nullptr;
    for (const Json& entry : comments) {
      if (!entry.is_object() || !entry.value("line", Json()).is_string() ||
          !entry.value("content", Json()).is_string()) {
        if (by > 0) ++unreadable_;
        continue;
      }
      const std::string& line = entry["line"].get_ref<const std::string&>();
      const std::string& content = entry["content"].get_ref<const std::string&>();
      std::string text = platform::strip(content);
      if (by < 0 && (text.empty() || text != content)) continue;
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
  std::size_t unreadable_ = 0;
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

}  // namespace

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

}  // namespace zerv::remark_harvest
