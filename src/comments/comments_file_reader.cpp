#include "comments/comments_file_reader.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <exception>
#include <iterator>
#include <memory>
#include <mutex>
#include <optional>
#include <unordered_map>
#include <utility>

#include "comments/entry_matching.h"
#include "comments/record_stream.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/parallel.h"
#include "platform/text.h"

namespace zerv::remark_planter {

using remark_harvest::ReadAhead;
using remark_harvest::RecordStream;

namespace {

// What injection reads of a value: its type, and for a text or number its value, for a list
// or object its size (the members become nulls). Unlike a copy, this costs no recursion
// however deep the value is nested.
Json shape_of(const Json& value) {
  if (value.is_array()) return Json::array_t(value.size());
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [name, member] : value.items()) out[name] = nullptr;
    return out;
  }
  return value;
}

// The texts of the elements of the JSON array that `text` is, found without reading them:
// each is a value (an object, an array, a string or a scalar) whose nesting and strings are
// followed only far enough to find its end. Nothing when `text` is not one array of such
// elements separated by commas, with JSON white space around: the whole parser then tells
// what is wrong.
std::optional<std::vector<std::string_view>> array_elements(std::string_view text) {
  const auto is_blank = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; };
  std::size_t i = 0;
  const auto skip_blanks = [&] {
    while (i < text.size() && is_blank(text[i])) ++i;
  };
  skip_blanks();
  if (i == text.size() || text[i] != '[') return std::nullopt;
  ++i;
  std::vector<std::string_view> elements;
  skip_blanks();
  if (i < text.size() && text[i] == ']') {
    ++i;
    skip_blanks();
    return i == text.size() ? std::optional(elements) : std::nullopt;
  }
  while (true) {
    skip_blanks();
    const std::size_t start = i;
    const remark_harvest::ElementEnd found = remark_harvest::find_element_end(text, start);
    if (found.kind != remark_harvest::ElementEnd::kFound) return std::nullopt;
    i = found.end;
    elements.push_back(text.substr(start, i - start));
    skip_blanks();
    if (i == text.size()) return std::nullopt;
    if (text[i] == ']') break;
    if (text[i] != ',') return std::nullopt;
    ++i;
  }
  ++i;
  skip_blanks();
  if (i != text.size()) return std::nullopt;
  return elements;
}

// Reads the comments file's array straight into records, as the parser reports its parts.
// Values that injection does not read member by member (records that are no object, a
// record's "file" and a "comments" that is no list, entries that are no object, a "line" or
// "content" that is no text) are built as JSON values; the records' other members and the
// entries' other members, which injection never reads, are built and dropped. A repeated
// member replaces the earlier one, as in a parsed document.
class RecordReader {
 public:
  std::vector<CommentRecord> records;

  RecordReader() = default;
  // A reader of the elements of the document's array one by one, each as a document of
  // its own.
  struct ElementsOnly {};
  explicit RecordReader(ElementsOnly) : frames_{Frame::kTop} {}

  bool null() { return builder_ ? builder_->null() : scalar(Json(nullptr)); }
  bool boolean(bool value) { return builder_ ? builder_->boolean(value) : scalar(Json(value)); }
  bool number_integer(Json::number_integer_t value) {
    return builder_ ? builder_->number_integer(value) : scalar(Json(value));
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return builder_ ? builder_->number_unsigned(value) : scalar(Json(value));
  }
  bool number_float(Json::number_float_t value, const std::string& text) {
    return builder_ ? builder_->number_float(value, text) : scalar(Json(value));
  }
  bool binary(Json::binary_t& /*value*/) { return false; }  // not in JSON text

  bool string(std::string& value) {
    if (builder_) return builder_->string(value);
    if (!frames_.empty() && frames_.back() == Frame::kEntry && field_ != nullptr) {
      field_->is_text = true;
      field_->text = value;  // a copy: the parser's buffer keeps its room for the next text
      return true;
    }
    return scalar(Json(std::move(value)));
  }

  bool start_object(std::size_t size) {
    if (builder_) return nested_start(builder_->start_object(size));
    if (frames_.empty()) return false;  // the document must be an array
    switch (frames_.back()) {
      case Frame::kTop:
        records.emplace_back().value = Json::object();
        frames_.push_back(Frame::kRecord);
        return true;
      case Frame::kEntries:
        entries_.emplace_back().is_object = true;
        frames_.push_back(Frame::kEntry);
        return true;
      default:
        return start_built(target()) && nested_start(builder_->start_object(size));
    }
  }

  bool start_array(std::size_t size) {
    if (builder_) return nested_start(builder_->start_array(size));
    if (frames_.empty()) {
      frames_.push_back(Frame::kTop);
      return true;
    }
    if (frames_.back() == Frame::kRecord && key_ == "comments") {
      record().comments.emplace();
      entries_.clear();
      frames_.push_back(Frame::kEntries);
      return true;
    }
    return start_built(target()) && nested_start(builder_->start_array(size));
  }

  bool key(std::string& name) {
    if (builder_) return builder_->key(name);
    key_ = name;
    field_ = nullptr;
    if (frames_.back() == Frame::kRecord && key_ == "comments") {
      // A later "comments" replaces an earlier one, list or not.
      record().comments.reset();
      record().value.erase("comments");
    } else if (frames_.back() == Frame::kEntry) {
      CommentEntry& current = entry();
      if (key_ == "line") field_ = &current.line;
      if (key_ == "content") field_ = &current.content;
      if (field_ != nullptr) *field_ = {true};
    }
    return true;
  }

  bool end_object() {
    if (builder_) return nested_end(builder_->end_object());
    frames_.pop_back();
    return true;
  }
  bool end_array() {
    if (builder_) return nested_end(builder_->end_array());
    if (frames_.back() == Frame::kEntries) {
      // Moved once, into a list of the right size.
      std::vector<CommentEntry>& list = *record().comments;
      list.reserve(entries_.size());
      std::move(entries_.begin(), entries_.end(), std::back_inserter(list));
      entries_.clear();
    }
    frames_.pop_back();
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*error*/) {
    return false;
  }

 private:
  enum class Frame { kTop, kRecord, kEntries, kEntry };

  CommentRecord& record() { return records.back(); }
  CommentEntry& entry() { return entries_.back(); }

  // Where the next value that is not read member by member goes.
  Json* target() {
    switch (frames_.back()) {
      case Frame::kTop:
        return &records.emplace_back().value;
      case Frame::kRecord:
        return key_ == "file" || key_ == "comments" ? &record().value[key_] : &ignored_;
      case Frame::kEntries:
        return &entries_.emplace_back().value;
      case Frame::kEntry:
        return field_ != nullptr ? &field_->other : &ignored_;
    }
    return &ignored_;
  }

  bool scalar(Json value) {
    if (frames_.empty()) return false;  // the document must be an array
    *target() = std::move(value);
    return true;
  }

  bool start_built(Json* into) {
    builder_.emplace(*into, false);
    depth_ = 0;
    return true;
  }
  bool nested_start(bool ok) {
    ++depth_;
    return ok;
  }
  bool nested_end(bool ok) {
    if (--depth_ == 0) builder_.reset();
    return ok;
  }

  // Builds one value through the library's own document builder.
  using Builder = nlohmann::detail::json_sax_dom_parser<Json>;

  std::vector<Frame> frames_;
  // The entries of the comments list being read: a deque, which never moves them as it grows.
  std::deque<CommentEntry> entries_;
  std::string key_;
  EntryField* field_ = nullptr;  // the member of the current entry being read, if read
  Json ignored_;                 // other members of records and of entries
  std::optional<Builder> builder_;
  std::size_t depth_ = 0;
};

// The comments file's text, or nothing when it is missing, unreadable, not UTF-8 or starts
// with a byte-order mark.
std::optional<std::string> comments_file_text(const fs::path& json_path) {
  std::optional<std::string> read = platform::read_existing_file(json_path);
  if (!read) return std::nullopt;
  std::string bytes = std::move(*read);
  // The JSON parser would skip a byte-order mark silently; the file is refused instead.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // Without a carriage return the text is the bytes themselves: no copy needed.
  if (bytes.find('\r') == std::string::npos) {
    if (!platform::is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
  }
  return platform::read_text_strict(bytes);
}

// The records of the comments file's text `text`, split into `elements` by array_elements()
// when it could be, less the elements `skip` marks (none when it is empty).
std::optional<std::vector<CommentRecord>> read_records(
    const std::string& text, const std::optional<std::vector<std::string_view>>& elements,
    const std::vector<bool>& skip = {}) {
  if (!elements) {
    RecordReader reader;
    if (!Json::sax_parse(text, &reader)) return std::nullopt;
    return std::move(reader.records);
  }
  // Each element is a document of its own: slices of them are read on several threads.
  constexpr std::size_t kElementsPerSlice = 256;
  const std::size_t slices = (elements->size() + kElementsPerSlice - 1) / kElementsPerSlice;
  std::vector<std::optional<RecordReader>> readers(slices);
  platform::parallel_for(slices, [&](std::size_t slice) {
    RecordReader& reader = readers[slice].emplace(RecordReader::ElementsOnly{});
    const std::size_t end = std::min(elements->size(), (slice + 1) * kElementsPerSlice);
    for (std::size_t e = slice * kElementsPerSlice; e < end; ++e) {
      if (!skip.empty() && skip[e]) continue;
      const std::string_view element = (*elements)[e];
      if (!Json::sax_parse(element.begin(), element.end(), &reader)) {
        readers[slice].reset();
        return;
      }
    }
  });
  std::vector<CommentRecord> records;
  records.reserve(elements->size());
  for (std::optional<RecordReader>& reader : readers) {
    if (!reader) return std::nullopt;
    std::move(reader->records.begin(), reader->records.end(), std::back_inserter(records));
  }
  return records;
}

// A comments file's text and its elements, when it could be split into them.
struct SplitText {
  std::string text;
  std::optional<std::vector<std::string_view>> elements;
};

std::optional<SplitText> split_comments_file(const fs::path& json_path) {
  auto text = comments_file_text(json_path);
  if (!text) return std::nullopt;
  std::optional<SplitText> split{SplitText{std::move(*text), std::nullopt}};
  split->elements = array_elements(split->text);
  return split;
}

}  // namespace

bool is_empty_value(const Json* value) {
  if (value == nullptr) return true;
  switch (value->type()) {
    case Json::value_t::null:
      return true;
    case Json::value_t::boolean:
      return !value->get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return value->get<double>() == 0.0;
    case Json::value_t::string:
      return value->get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return value->empty();
    default:
      return false;
  }
}

const Json* member(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

std::string shape_error(std::size_t record, const std::string& what) {
  return "comments file: record " + std::to_string(record) + " " + what;
}

std::string shape_error(std::size_t record, std::size_t entry, const std::string& what) {
  return "comments file: entry " + std::to_string(entry) + " of record " + std::to_string(record) +
         " " + what;
}

const std::string* file_of(const CommentRecord& record) {
  const Json* file = record.value.is_object() ? member(record.value, "file") : nullptr;
  return file != nullptr && file->is_string() ? &file->get_ref<const std::string&>() : nullptr;
}

std::optional<CommentRecord> record_of(std::string_view element) {
  RecordReader reader(RecordReader::ElementsOnly{});
  if (!Json::sax_parse(element.begin(), element.end(), &reader) || reader.records.size() != 1) {
    return std::nullopt;
  }
  return std::move(reader.records.front());
}

std::optional<std::vector<Json>> RemarkPlanter::load_comments_from_json(const fs::path& json_path) {
  try {
    const auto text = comments_file_text(json_path);
    if (!text) return std::nullopt;
    Json document = Json::parse(*text);
    if (!document.is_array()) return std::nullopt;
    // Moved out, not copied: copying a value recurses once per nesting level, and a deeply
    // nested document would overflow the stack.
    std::vector<Json> records;
    records.reserve(document.size());
    for (Json& value : document) records.push_back(std::move(value));
    return records;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

std::optional<std::vector<CommentRecord>> RemarkPlanter::load_comment_records(
    const fs::path& json_path) {
  try {
    const auto split = split_comments_file(json_path);
    if (!split) return std::nullopt;
    return read_records(split->text, split->elements);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

RemarkPlanter::CommentsAndExtracted RemarkPlanter::load_comments_and_extracted(
    const fs::path& comments_path, const fs::path& extracted_path) {
  CommentsAndExtracted out;
  std::optional<SplitText> extracted;
  std::optional<SplitText> comments;
  // Both at once, or one after the other when no second thread can be started.
  platform::parallel_for(2, [&](std::size_t which) {
    try {
      if (which == 0) {
        comments = split_comments_file(comments_path);
      } else {
        extracted = split_comments_file(extracted_path);
      }
    } catch (const platform::FileError&) {
      // The comments file is there but cannot be read: the user is told why. Without the
      // extracted comments, the entries are compared with the sources instead.
      if (which == 0) throw;
    } catch (const std::exception&) {
    }
  });
  try {
    if (comments) out.records = read_records(comments->text, comments->elements);
  } catch (const std::exception&) {
  }
  if (!extracted) return out;
  try {
    // The extracted records that the comments file holds unchanged, at the same place.
    std::vector<bool> same;
    if (out.records && comments->elements && extracted->elements) {
      const std::vector<std::string_view>& mine = *comments->elements;
      const std::vector<std::string_view>& theirs = *extracted->elements;
      same.resize(theirs.size(), false);
      for (std::size_t e = 0; e < theirs.size() && e < mine.size(); ++e)
        same[e] = mine[e] == theirs[e];
    }
    out.extracted = read_records(extracted->text, extracted->elements, same);
    if (!out.extracted || same.empty()) return out;
    std::size_t read = 0;
    for (std::size_t e = 0; e < same.size(); ++e) {
      if (same[e]) {
        (*out.records)[e].extracted_place = e;
      } else {
        (*out.extracted)[read++].extracted_place = e;
      }
    }
  } catch (const std::exception&) {
    out.extracted.reset();
  }
  return out;
}

CommentRecord CommentRecord::from_json(const Json& record) {
  CommentRecord out;
  if (!record.is_object()) {
    out.value = shape_of(record);
    return out;
  }
  out.value = Json::object();
  for (const auto& [name, value] : record.items()) {
    if (name == "file" || (name == "comments" && !value.is_array())) {
      out.value[name] = shape_of(value);
    }
  }
  const auto list = record.find("comments");
  if (list == record.end() || !list->is_array()) return out;
  std::vector<CommentEntry>& entries = out.comments.emplace();
  entries.reserve(list->size());
  for (const Json& value : *list) {
    CommentEntry& entry = entries.emplace_back();
    if (!value.is_object()) {
      entry.value = shape_of(value);
      continue;
    }
    entry.is_object = true;
    for (auto [name, field] : {std::pair{"line", &entry.line}, {"content", &entry.content}}) {
      const auto found = value.find(name);
      if (found == value.end()) continue;
      field->present = true;
      if (found->is_string()) {
        field->is_text = true;
        field->text = found->get_ref<const std::string&>();
      } else {
        field->other = shape_of(*found);
      }
    }
  }
  return out;
}

namespace {

// The first extracted record of a file: its place, and where its text stands in the
// extracted comments when it was left out, to be read again should a record kept name it.
struct FirstExtracted {
  std::size_t place = 0;
  std::size_t offset = 0;
  std::size_t size = 0;
  bool left_out = false;
};

enum class Loaded { kDone, kCommentsBroken, kExtractedBroken };

// One place of the comments file and of the extracted comments, read ahead of its turn: the
// two elements found there, and what reading them gave. Reading the records is most of the
// work and each record reads alone, so a batch of places is read on several threads; what
// comes of them is then taken in order.
struct PlaceRead {
  RecordStream::Step mine = RecordStream::Step::kEnd;
  RecordStream::Step theirs = RecordStream::Step::kEnd;
  bool same = false;              // the two elements are byte-identical records
  bool extracted_failed = false;  // the extracted copy could not be read here
  // The elements' texts, kept as long as their holders live.
  std::string_view mine_text;
  std::string_view theirs_text;  // only when it differs from mine
  std::shared_ptr<const std::string> mine_holder;
  std::shared_ptr<const std::string> theirs_holder;
  std::size_t theirs_offset = 0;
  std::size_t theirs_size = 0;
  // What reading gave: records, the entries counted (or why not), and for an element that
  // is the same in both files whether it edits nothing, were it its file's first.
  std::optional<CommentRecord> mine_record;
  std::optional<CommentRecord> theirs_record;
  std::size_t entry_count = 0;
  std::optional<std::string> count_error;
  bool unedited_if_first = false;
  std::size_t skipped_if_first = 0;
  // The file of a record that would be left out were it its file's first: the record itself
  // is then dropped where it was read, and read again from its text in the rare case that it
  // is kept.
  std::optional<std::string> dropped_file;
};

// Reads the elements of one place; its number is `place` + 1.
void read_place(PlaceRead& read, std::size_t place) {
  if (read.theirs == RecordStream::Step::kRecord && !read.same) {
    read.theirs_record = record_of(read.theirs_text);
    read.theirs_holder.reset();
  }
  if (read.mine != RecordStream::Step::kRecord) return;
  read.mine_record = record_of(read.mine_text);
  if (!read.mine_record) {
    read.mine_holder.reset();
    return;
  }
  try {
    read.entry_count = counted_entries(*read.mine_record, place + 1);
  } catch (const std::runtime_error& error) {
    read.count_error = error.what();
  }
  if (read.same) {
    InjectionStats counted;
    try {
      read.unedited_if_first = gather_entries(*read.mine_record, place + 1, nullptr, counted);
    } catch (const std::runtime_error&) {
    }
    read.skipped_if_first = counted.skipped_multiline;
    const std::string* file = file_of(*read.mine_record);
    if (read.unedited_if_first && file != nullptr && !file->empty()) {
      read.dropped_file = *file;
      read.mine_record.reset();
      return;  // the text stays held
    }
  }
  read.mine_holder.reset();
}

// A batch of places: filled from the read-ahead by one thread, its places read on several,
// then taken in order by the thread that filled it.
struct PlaceBatch {
  std::vector<PlaceRead> places;
  std::size_t first_place = 0;
  std::size_t readable = 0;          // places to read: all but an end or a broken element
  std::atomic<std::size_t> next{0};  // the next place to be taken by a reader
  std::size_t readers = 0;           // threads taking its places now, under the mutex
};

// Readers of the places of batches handed over, on threads that live as long as the load:
// starting threads for every batch would cost about as much as reading it. The thread that
// hands a batch over reads its places too while waiting for it, so that the batch is read
// even where no reader thread could be started.
class PlaceReaders {
 public:
  // Gives the readers `batch`, filled and not yet handed over.
  void hand_over(PlaceBatch& batch) {
    batch.next = 0;
    const std::lock_guard lock(mutex_);
    waiting_.push_back(&batch);
    changed_.notify_all();
  }

  // Reads places of the batches handed over until stop().
  void serve() {
    std::unique_lock lock(mutex_);
    while (true) {
      changed_.wait(lock, [&] { return stopped_ || !waiting_.empty(); });
      if (stopped_) return;
      PlaceBatch& batch = *waiting_.front();
      ++batch.readers;
      lock.unlock();
      read_places(batch);
      lock.lock();
      --batch.readers;
      // No place left to take: later readers go on to the next batch.
      if (!waiting_.empty() && waiting_.front() == &batch) waiting_.pop_front();
      changed_.notify_all();
    }
  }

  // Reads what is left of `batch` and waits until every place of it is read; rethrows what
  // reading a place threw.
  void finish(PlaceBatch& batch) {
    read_places(batch);
    std::unique_lock lock(mutex_);
    const auto at = std::find(waiting_.begin(), waiting_.end(), &batch);
    if (at != waiting_.end()) waiting_.erase(at);
    changed_.wait(lock, [&] { return batch.readers == 0; });
    if (error_) std::rethrow_exception(error_);
  }

  // No new place is taken; serve() ends once the places being read are read.
  void stop() {
    const std::lock_guard lock(mutex_);
    stopped_ = true;
    changed_.notify_all();
  }

 private:
  void read_places(PlaceBatch& batch) {
    while (!stopped_) {
      const std::size_t i = batch.next.fetch_add(1);
      if (i >= batch.readable) return;
      try {
        read_place(batch.places[i], batch.first_place + i);
      } catch (...) {
        const std::lock_guard lock(mutex_);
        if (!error_) error_ = std::current_exception();
        stopped_ = true;  // the load fails: what is left is not read
        changed_.notify_all();
      }
    }
  }

  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<PlaceBatch*> waiting_;   // handed over, with places maybe left to take
  std::atomic<bool> stopped_{false};  // set under the mutex, read without it between places
  std::exception_ptr error_;
};

// Reads the comments file beside the extracted comments (when given) into `out`, as
// RemarkPlanter::load_for_injection() describes.
Loaded load_records(RecordStream& comments, RecordStream* extracted,
                    RemarkPlanter::LoadedComments& out) {
  using Step = RecordStream::Step;
  // Places read at once: enough to keep the threads busy, few enough that the batch's texts
  // stay small beside the records kept.
  constexpr std::size_t kBatch = 1024;
  std::unordered_map<std::string, FirstExtracted> first_extracted;
  // Each file's elements are found on a thread of its own, ahead of the batch being read.
  ReadAhead mine_ahead(comments);
  std::optional<ReadAhead> theirs_ahead;
  if (extracted != nullptr) theirs_ahead.emplace(*extracted);

  // Fills `batch` with the places from `first_place` on; true when the files end in it.
  const auto fill = [&](PlaceBatch& batch, std::size_t first_place) {
    batch.places.clear();
    batch.first_place = first_place;
    bool ended = false;
    while (batch.places.size() < kBatch) {
      PlaceRead& read = batch.places.emplace_back();
      read.mine = mine_ahead.next();
      try {
        if (theirs_ahead) read.theirs = theirs_ahead->next();
      } catch (const platform::FileError&) {
        read.extracted_failed = true;
      }
      if (read.extracted_failed || read.mine == Step::kBroken || read.theirs == Step::kBroken ||
          (read.mine == Step::kEnd && read.theirs == Step::kEnd)) {
        ended = true;
        break;
      }
      read.same = read.mine == Step::kRecord && read.theirs == Step::kRecord &&
                  mine_ahead.record() == theirs_ahead->record();
      if (read.mine == Step::kRecord) {
        read.mine_text = mine_ahead.record();
        read.mine_holder = mine_ahead.holder();
      }
      if (read.theirs == Step::kRecord) {
        read.theirs_offset = theirs_ahead->offset();
        read.theirs_size = theirs_ahead->record().size();
        if (!read.same) {
          read.theirs_text = theirs_ahead->record();
          read.theirs_holder = theirs_ahead->holder();
        }
      }
    }
    batch.readable = ended ? batch.places.size() - 1 : batch.places.size();
    return ended;
  };

  // Takes the places of a read batch in order; kDone while the files go on.
  const auto take = [&](PlaceBatch& batch) {
    for (std::size_t i = 0; i < batch.places.size(); ++i) {
      PlaceRead& read = batch.places[i];
      const std::size_t place = batch.first_place + i;
      if (read.extracted_failed) return Loaded::kExtractedBroken;
      if (read.mine == Step::kBroken) return Loaded::kCommentsBroken;
      if (read.theirs == Step::kBroken) return Loaded::kExtractedBroken;
      if (read.mine == Step::kEnd && read.theirs == Step::kEnd) break;
      if (read.theirs == Step::kRecord && !read.same) {
        if (!read.theirs_record) return Loaded::kExtractedBroken;
        read.theirs_record->extracted_place = place;
        if (const std::string* file = file_of(*read.theirs_record)) {
          first_extracted.try_emplace(*file, FirstExtracted{place});
        }
        out.extracted.push_back(std::move(*read.theirs_record));
      }
      if (read.mine != Step::kRecord) continue;
      if (!read.mine_record && !read.dropped_file) return Loaded::kCommentsBroken;
      const std::size_t number = place + 1;
      ++out.record_count;
      out.comment_count += read.entry_count;
      if (read.count_error && !out.count_error) out.count_error = read.count_error;
      if (read.same) {
        const std::string* file =
            read.dropped_file ? &*read.dropped_file : file_of(*read.mine_record);
        if (file != nullptr && !file->empty()) {
          const auto [at, first] = first_extracted.try_emplace(
              *file, FirstExtracted{place, read.theirs_offset, read.theirs_size});
          // Its file's first extracted record itself: each entry names the comment of its
          // own text, and nothing is edited when no text has white space around it.
          if (first && read.unedited_if_first) {
            at->second.left_out = true;
            out.skipped_multiline += read.skipped_if_first;
            continue;
          }
        }
        if (!read.mine_record) read.mine_record = record_of(read.mine_text);
        if (!read.mine_record) return Loaded::kCommentsBroken;
        read.mine_record->extracted_place = place;
      }
      CommentRecord& record = *read.mine_record;
      out.records.push_back(std::move(record));
      out.numbers.push_back(number);
    }
    // The texts the batch held go back to the read-ahead to be filled again.
    batch.places.clear();
    return Loaded::kDone;
  };

  // Two batches in turn: one is filled while the other is read.
  PlaceBatch batches[2];
  PlaceReaders readers;
  const auto fill_and_take = [&] {
    bool ended = fill(batches[0], 0);
    readers.hand_over(batches[0]);
    for (std::size_t current = 0;; current ^= 1) {
      PlaceBatch& batch = batches[current];
      PlaceBatch& following = batches[current ^ 1];
      const bool more = !ended;
      if (more) {
        ended = fill(following, batch.first_place + batch.places.size());
        readers.hand_over(following);
      }
      readers.finish(batch);
      platform::throw_if_interrupted();
      const Loaded loaded = take(batch);
      if (loaded != Loaded::kDone || !more) return loaded;
    }
  };
  Loaded loaded = Loaded::kDone;
  const std::size_t threads = platform::default_thread_count();
  platform::parallel_for(
      threads,
      [&](std::size_t part) {
        if (part != 0) {
          readers.serve();
          return;
        }
        // However this part ends, the readers stop.
        try {
          loaded = fill_and_take();
        } catch (...) {
          readers.stop();
          throw;
        }
        readers.stop();
      },
      threads);
  if (loaded != Loaded::kDone) return loaded;
  if (extracted == nullptr) return Loaded::kDone;
  // The records left out that a record kept names, read again.
  for (const CommentRecord& record : out.records) {
    const std::string* file = file_of(record);
    if (file == nullptr) continue;
    const auto found = first_extracted.find(*file);
    if (found == first_extracted.end() || !found->second.left_out) continue;
    found->second.left_out = false;
    std::string text(found->second.size, '\0');
    const ssize_t n = ::pread(extracted->file().get(), text.data(), text.size(),
                              static_cast<off_t>(found->second.offset));
    if (n != static_cast<ssize_t>(text.size())) return Loaded::kExtractedBroken;
    std::optional<CommentRecord> again = record_of(text);
    if (!again) return Loaded::kExtractedBroken;
    again->extracted_place = found->second.place;
    out.extracted.push_back(std::move(*again));
  }
  return Loaded::kDone;
}

}  // namespace

std::optional<RemarkPlanter::LoadedComments> RemarkPlanter::load_for_injection(
    const fs::path& comments_path, const fs::path& extracted_path) {
  try {
    std::optional<platform::Descriptor> comments_file =
        remark_harvest::open_comments_file(comments_path);
    if (!comments_file) return std::nullopt;
    RecordStream comments(std::move(*comments_file), comments_path.string());
    std::optional<RecordStream> extracted;
    try {
      if (auto file = remark_harvest::open_comments_file(extracted_path)) {
        extracted.emplace(std::move(*file), extracted_path.string());
      }
    } catch (const platform::FileError&) {
    }
    LoadedComments out;
    out.with_extracted = extracted.has_value();
    Loaded loaded = load_records(comments, extracted ? &*extracted : nullptr, out);
    if (loaded == Loaded::kExtractedBroken) {
      // Extracted comments that cannot be read are none: every record is compared with
      // the comments its file holds now.
      out = LoadedComments();
      comments.rewind();
      loaded = load_records(comments, nullptr, out);
    }
    if (loaded != Loaded::kDone) return std::nullopt;
    return out;
  } catch (const platform::FileError&) {
    throw;  // the comments file is there but cannot be read: the user is told why
  } catch (const std::bad_alloc&) {
    throw;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace zerv::remark_planter
