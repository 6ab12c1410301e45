#include "comments/extraction_pipeline.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <thread>
#include <utility>

#include "comments/comment_languages.h"
#include "comments/comment_progress.h"
#include "comments/comment_scanner.h"
#include "comments/pending_edits.h"
#include "comments/record_writing.h"
#include "comments/remark_harvest.h"
#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/parallel.h"
#include "platform/paths.h"
#include "platform/project_paths.h"
#include "platform/text.h"
#include "platform/walk.h"

namespace zerv::remark_harvest {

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

namespace {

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
          if (wanted != nullptr) {
            outcome.edits_found +=
                PendingEdits::match(*wanted, start_line, end_line, comment, matched);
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
  platform::ProgressLine progress = files_progress();
  OrderedExtraction extraction(ignore, edits, [&](std::span<FileOutcome> run) {
    for (FileOutcome& outcome : run) output.add(outcome);
    progress.advance(run.size());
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
          progress.add_total(1);  // first, so that no file is done before it counts
          extraction.add({directory.handle, std::move(entry.name), std::move(relative), patterns});
        }
      },
      platform::UnlistableDirectory::kSkipDenied,
      [&](const std::string& relative) { too_deep.push_back(relative); });
  extraction.finish();
}

}  // namespace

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
