/*
 * Reads a file holding one JSON array, one element at a time, without holding the whole file in
 * memory. RecordStream reads with pread at explicit offsets into a buffer, finds each element's
 * end by counting brackets and skipping strings, and hands the element out as a view into that
 * buffer together with its offset in the file. ReadAhead runs such a stream on its own thread,
 * packs records into batches and queues them for the caller. same_contents compares two open files
 * piece by piece.
 */
#include "comments/record_stream.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <system_error>
#include <utility>

#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/json.h"

namespace zerv::remark_harvest {
namespace {

// The four white space characters of JSON, which may stand around elements and separators.
bool is_blank(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }

platform::FileError read_error(std::string_view shown, int err) {
  return platform::FileError("cannot read " + std::string(shown) + ": " + std::strerror(err));
}

// Reads up to `size` bytes at `offset`, retrying after a signal; 0 at the file's end.
std::size_t read_at(int fd, char* into, std::size_t size, std::size_t offset,
                    std::string_view shown) {
  // Only EINTR is retried; any other error throws a FileError naming `shown`.
  while (true) {
    const ssize_t n = ::pread(fd, into, size, static_cast<off_t>(offset));
    if (n >= 0) return static_cast<std::size_t>(n);
    if (errno != EINTR) throw read_error(shown, errno);
  }
}

}  // namespace

// Counts nesting depth only and leaves the element's inner syntax to the JSON parser. For
// `{"a":[1]},` from 0, the string "a" is skipped whole, `[` and `]` go to depth 2 and back, and
// `}` at 8 returns end 9. Running out of text, or a string with no end, gives kCutShort so that
// the caller can read more.
ElementEnd find_element_end(std::string_view text, std::size_t start, std::size_t max_depth) {
  std::size_t depth = 0;
  for (std::size_t i = start; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"') {
      const std::size_t end = platform::json_string_end(text, i);
      if (end == std::string_view::npos) break;
      if (depth == 0) return {ElementEnd::kFound, end};
      i = end - 1;
    } else if (c == '{' || c == '[') {
      // Too deep is kBroken rather than cut short, so no further reading is tried.
      if (++depth > max_depth) return {ElementEnd::kBroken};
    } else if (c == '}' || c == ']') {
      // At depth 0 the end of the array around: a scalar ends here.
      if (depth == 0)
        return i == start ? ElementEnd{ElementEnd::kBroken} : ElementEnd{ElementEnd::kFound, i};
      if (--depth == 0) return {ElementEnd::kFound, i + 1};
    } else if (depth == 0 && (c == ',' || is_blank(c))) {
      // A scalar such as `12,` ends at the comma, giving end 2; a separator right at `start` means
      // an empty element.
      return i == start ? ElementEnd{ElementEnd::kBroken} : ElementEnd{ElementEnd::kFound, i};
    }
  }
  return {ElementEnd::kCutShort};
}

std::optional<platform::Descriptor> open_comments_file(const fs::path& path) {
  platform::Descriptor file = platform::open_existing_file(path);
  if (!file) return std::nullopt;
  return file;
}

// Reads both files at the same offsets and stops at the first piece that differs in length or
// bytes.
bool same_contents(const platform::Descriptor& one, const platform::Descriptor& other) {
  constexpr std::size_t kPiece = 1 << 20;
  std::string mine(kPiece, '\0');
  std::string theirs(kPiece, '\0');
  for (std::size_t offset = 0;; offset += kPiece) {
    // A regular file gives a whole piece until its end.
    const std::size_t a = read_at(one.get(), mine.data(), kPiece, offset, "the comments file");
    const std::size_t b = read_at(other.get(), theirs.data(), kPiece, offset, "the comments file");
    if (a != b || std::memcmp(mine.data(), theirs.data(), a) != 0) return false;
    if (a < kPiece) return true;
  }
}

RecordStream::RecordStream(platform::Descriptor file, std::string shown, std::size_t max_depth,
                           std::size_t piece)
    : file_(std::move(file)), shown_(std::move(shown)), max_depth_(max_depth), piece_(piece) {}

// Starts again from the file's first byte; pread takes its own offset, so the descriptor needs no
// seek.
void RecordStream::rewind() {
  buffer_.clear();
  position_ = 0;
  consumed_ = 0;
  at_end_ = false;
  place_ = Place::kStart;
  last_ = Step::kRecord;
  record_ = {};
  offset_ = 0;
}

// Appends at consumed_ + held, the file offset of the buffer's end. With a piece of 1000 and 3000
// bytes held, it asks for 3000 more, so the buffer at least doubles.
bool RecordStream::read_more() {
  if (at_end_ || !file_) return false;
  // At least as much as is held: an element far larger than a piece is read in a few
  // growing reads, and scanned again only that many times.
  const std::size_t want = std::max(piece_, buffer_.size());
  const std::size_t held = buffer_.size();
  buffer_.resize(held + want);
  const std::size_t n = read_at(file_.get(), buffer_.data() + held, want, consumed_ + held, shown_);
  buffer_.resize(held + n);
  // A read of zero bytes marks the end, so later calls do not read again.
  if (n == 0) at_end_ = true;
  return n > 0;
}

// False only when the file ends before byte `at` arrives.
bool RecordStream::have(std::size_t at) {
  while (at >= buffer_.size()) {
    if (!read_more()) return false;
  }
  return true;
}

bool RecordStream::skip_blanks(std::size_t& at) {
  while (have(at) && is_blank(buffer_[at])) ++at;
  return at < buffer_.size();
}

std::size_t RecordStream::element_end(std::size_t start) {
  while (true) {
    // Scanned again from its start after each read, which reads at least as much as is
    // held: a large element costs a few scans in all.
    const ElementEnd found = find_element_end(buffer_, start, max_depth_);
    if (found.kind == ElementEnd::kFound) return found.end;
    if (found.kind == ElementEnd::kBroken || !read_more()) return std::string::npos;
  }
}

// After the closing `]` only blanks may follow; otherwise the whole file counts as broken. The
// state is final, and next() keeps returning it.
RecordStream::Step RecordStream::end_of_array() {
  place_ = Place::kDone;
  std::size_t at = position_ + 1;
  last_ = skip_blanks(at) ? Step::kBroken : Step::kEnd;
  return last_;
}

// Expects `[` on the first call, then `,` or `]` before each element. The record is a view into
// buffer_ and stays valid only until the next call, which may erase or grow the buffer.
RecordStream::Step RecordStream::next() {
  if (place_ == Place::kDone) return last_;
  // What was read before is let go: the buffer holds the rest of a piece and the element.
  if (position_ >= piece_ || (position_ > 0 && position_ == buffer_.size())) {
    buffer_.erase(0, position_);
    consumed_ += position_;
    position_ = 0;
    // Gives memory back after a large element, once little is left in the buffer.
    if (buffer_.capacity() > 4 * piece_ && buffer_.size() < piece_) buffer_.shrink_to_fit();
  }
  const auto broken = [&] {
    place_ = Place::kDone;
    last_ = Step::kBroken;
    return last_;
  };
  std::size_t at = position_;
  if (!skip_blanks(at)) return broken();
  if (place_ == Place::kStart) {
    if (buffer_[at] != '[') return broken();
    ++at;
    if (!skip_blanks(at)) return broken();
    position_ = at;
    // `[]` is an empty array and ends at once.
    if (buffer_[at] == ']') return end_of_array();
  } else {
    if (buffer_[at] == ']') {
      position_ = at;
      return end_of_array();
    }
    if (buffer_[at] != ',') return broken();
    ++at;
    if (!skip_blanks(at)) return broken();
  }
  const std::size_t end = element_end(at);
  if (end == std::string::npos) return broken();
  place_ = Place::kAfterElement;
  record_ = std::string_view(buffer_).substr(at, end - at);
  offset_ = consumed_ + at;
  position_ = end;
  return Step::kRecord;
}

// If the thread cannot start, reader_ is not joinable and next() reads batches on the caller's
// thread.
ReadAhead::ReadAhead(RecordStream& stream) : stream_(stream) {
  try {
    reader_ = std::thread([this] {
      platform::block_interrupt_in_this_thread();
      read_on();
    });
  } catch (const std::system_error&) {
    // No thread: next() reads itself.
  }
}

// Setting stop_ and notifying wakes a reader that is waiting for room; a reader in the middle of
// read_batch finishes that batch first.
ReadAhead::~ReadAhead() {
  {
    const std::lock_guard lock(mutex_);
    stop_ = true;
  }
  changed_.notify_all();
  if (reader_.joinable()) reader_.join();
}

// Reuses a spare string when one is pooled. The deleter puts it back unless it grew past four
// batches or the pool already holds kSpareTexts.
std::shared_ptr<std::string> ReadAhead::new_text() {
  std::unique_ptr<std::string> text;
  {
    const std::lock_guard lock(spare_->mutex);
    if (!spare_->texts.empty()) {
      text = std::move(spare_->texts.back());
      spare_->texts.pop_back();
    }
  }
  if (!text) {
    text = std::make_unique<std::string>();
    text->reserve(2 * kBatchBytes);
  }
  text->clear();
  return {text.release(), [spare = spare_](std::string* done) {
            std::unique_ptr<std::string> owned(done);
            // One grown for a long record is given back to the system.
            if (owned->capacity() > 4 * kBatchBytes) return;
            const std::lock_guard lock(spare->mutex);
            if (spare->texts.size() < kSpareTexts) spare->texts.push_back(std::move(owned));
          }};
}

// Records are joined into one text, and ends holds the total size after each. For "ab" and "cde"
// the text is "abcde" and ends is {2,5}. A step other than kRecord stops the batch and stays in
// `last`.
ReadAhead::Batch ReadAhead::read_batch() {
  Batch batch;
  try {
    batch.text = new_text();
    while (batch.text->size() < kBatchBytes) {
      batch.last = stream_.next();
      if (batch.last != RecordStream::Step::kRecord) break;
      batch.text->append(stream_.record());
      batch.ends.push_back(batch.text->size());
      batch.offsets.push_back(stream_.offset());
    }
  } catch (...) {
    // A record whose end went in but whose offset did not is not given out.
    batch.ends.resize(std::min(batch.ends.size(), batch.offsets.size()));
    batch.error = std::current_exception();
  }
  return batch;
}

// At most kBatches wait in the queue. The batch that carries an error or the end of the stream is
// queued, and then the thread returns.
void ReadAhead::read_on() {
  while (true) {
    Batch batch = read_batch();
    const bool last = batch.error || batch.last != RecordStream::Step::kRecord;
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return stop_ || ready_.size() < kBatches; });
    if (stop_) return;
    ready_.push_back(std::move(batch));
    lock.unlock();
    changed_.notify_all();
    if (last) return;
  }
}

// With ends {2,5} and next_ at 1, the record starts at 2 and has length 3: "cde". Views stay valid
// until a later call replaces batch_. An error is rethrown, and the final step is returned on
// every call after it.
RecordStream::Step ReadAhead::next() {
  current_ = {};
  while (next_ == batch_.ends.size()) {
    if (batch_.error) std::rethrow_exception(batch_.error);
    if (batch_.last != RecordStream::Step::kRecord) return batch_.last;
    if (!reader_.joinable()) {
      batch_ = read_batch();
    } else {
      std::unique_lock lock(mutex_);
      changed_.wait(lock, [&] { return !ready_.empty(); });
      batch_ = std::move(ready_.front());
      ready_.pop_front();
      lock.unlock();
      changed_.notify_all();
    }
    next_ = 0;
  }
  const std::size_t start = next_ == 0 ? 0 : batch_.ends[next_ - 1];
  current_ = std::string_view(*batch_.text).substr(start, batch_.ends[next_] - start);
  offset_ = batch_.offsets[next_++];
  return RecordStream::Step::kRecord;
}

}  // namespace zerv::remark_harvest
