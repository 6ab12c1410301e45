// The comments file and the file of extracted comments read record by record: each is one
// JSON array, and a reader holds one of its elements at a time, so that comparing or
// injecting a large file costs memory for the records that matter only.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <deque>
#include <exception>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/files.h"

namespace zerv::remark_harvest {

namespace fs = std::filesystem;

// Opens a file of the `.zerv` directory for reading: nothing when there is none (no such
// name, or a name that is no regular file, as a dangling link). Any other failure to open
// it (no permission, too many open files, an input error) throws platform::FileError: such
// a file may hold edits, and is never taken for an absent one.
std::optional<platform::Descriptor> open_comments_file(const fs::path& path);

// Where the JSON value that starts at `start` of `text` (an object, an array, a string or a
// scalar) ends, found by following its nesting and strings only: kCutShort when `text` ends
// first, kBroken when no value starts there or it nests more than `max_depth` levels deep.
struct ElementEnd {
  enum Kind { kFound, kCutShort, kBroken };
  Kind kind;
  std::size_t end = 0;  // when kFound: just past the value
};
ElementEnd find_element_end(std::string_view text, std::size_t start,
                            std::size_t max_depth = SIZE_MAX);

// The elements of the JSON array a file holds, one at a time, found without being parsed:
// each is followed through its strings and brackets only far enough to find its end. The
// file is read in pieces; an element is held whole until the next one is asked for.
class RecordStream {
 public:
  enum class Step {
    kRecord,  // record() is the next element
    kEnd,     // the array ended, and only blanks follow it
    kBroken,  // the file is no JSON array of such elements, ends early or cannot be read
  };

  // Reads from `file`, open for reading at its start; `shown` names it in messages. An
  // element nested more than `max_depth` levels deep (itself counted) breaks the stream.
  RecordStream(platform::Descriptor file, std::string shown, std::size_t max_depth = SIZE_MAX,
               std::size_t piece = kPiece);

  // Moves to the next element. After kEnd or kBroken, every later call gives the same.
  Step next();
  // The element that next() gave last, valid until the next call.
  std::string_view record() const { return record_; }
  // The byte offset of record() in the file.
  std::size_t offset() const { return offset_; }
  // Starts again from the file's first byte.
  void rewind();
  const platform::Descriptor& file() const { return file_; }
  // The open file, taken from the stream, which then reads nothing more.
  platform::Descriptor take_file() { return std::move(file_); }

  static constexpr std::size_t kPiece = 1 << 20;

 private:
  enum class Place { kStart, kAfterElement, kDone };

  // Reads one more piece into the buffer, at least as much as it holds; false at the file's
  // end. Throws platform::FileError when the file cannot be read.
  bool read_more();
  // Ensures a byte at `at` of the buffer (reading more when needed); false at the file's end.
  bool have(std::size_t at);
  // Moves `at` past JSON blanks; false when the file ends first.
  bool skip_blanks(std::size_t& at);
  // The end of the element that starts at `start`; npos when it breaks the stream.
  std::size_t element_end(std::size_t start);
  Step end_of_array();

  platform::Descriptor file_;
  std::string shown_;
  std::size_t max_depth_;
  std::size_t piece_;
  std::string buffer_;
  std::size_t position_ = 0;  // in buffer_: where the next element or separator begins
  std::size_t consumed_ = 0;  // the file offset of buffer_[0]
  bool at_end_ = false;       // the file has nothing more to read
  Place place_ = Place::kStart;
  Step last_ = Step::kRecord;
  std::string_view record_;
  std::size_t offset_ = 0;
};

// A stream's records read ahead on a thread of its own, in batches, so that reading two
// files side by side takes about the time of one. Where no thread can be started, the
// records are read when asked for.
class ReadAhead {
 public:
  explicit ReadAhead(RecordStream& stream);
  ~ReadAhead();
  ReadAhead(const ReadAhead&) = delete;
  ReadAhead& operator=(const ReadAhead&) = delete;

  // As RecordStream::next(); rethrows what reading the stream threw.
  RecordStream::Step next();
  // The element that next() gave last, valid until the next call, or for as long as a
  // holder() taken with it lives.
  std::string_view record() const { return current_; }
  // Keeps record() valid: the records of a batch share one text, so each is neither copied
  // nor allocated on its own.
  std::shared_ptr<const std::string> holder() const { return batch_.text; }
  // The byte offset of record() in the file.
  std::size_t offset() const { return offset_; }

 private:
  struct Batch {
    std::shared_ptr<std::string> text;  // the records, one after another
    std::vector<std::size_t> ends;      // where each record ends in `text`
    std::vector<std::size_t> offsets;   // of the records, in the file
    RecordStream::Step last = RecordStream::Step::kRecord;  // after the records
    std::exception_ptr error;
  };
  static constexpr std::size_t kBatchBytes = 1 << 18;
  static constexpr std::size_t kBatches = 4;  // most batches waiting

  // Texts of batches given back once no holder keeps them, to be filled again: memory the
  // system has handed over once is not handed over again for every batch.
  // The batches waiting, the one given out, and a few held by those who read them.
  static constexpr std::size_t kSpareTexts = kBatches + 4;
  struct Spare {
    Spare() { texts.reserve(kSpareTexts); }  // giving a text back never allocates
    std::mutex mutex;
    std::vector<std::unique_ptr<std::string>> texts;
  };
  std::shared_ptr<std::string> new_text();

  Batch read_batch();
  void read_on();

  RecordStream& stream_;
  std::shared_ptr<Spare> spare_ = std::make_shared<Spare>();
  std::mutex mutex_;
  std::condition_variable changed_;
  std::deque<Batch> ready_;
  bool stop_ = false;
  std::thread reader_;
  Batch batch_;  // the batch being given out
  std::size_t next_ = 0;
  std::string_view current_;
  std::size_t offset_ = 0;
};

// True when the two open files hold the same bytes. Throws platform::FileError when either
// cannot be read.
bool same_contents(const platform::Descriptor& one, const platform::Descriptor& other);

}  // namespace zerv::remark_harvest
