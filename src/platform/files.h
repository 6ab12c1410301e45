// Whole-file reading and writing.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>
#include <unordered_map>
#include <utility>
#include <vector>

namespace zerv::platform {

namespace fs = std::filesystem;

// A file operation failed; the text names the path and the system's reason.
class FileError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// A file that was to be replaced is no longer the version read: another program wrote it
// or put another file in its place. The text names the file.
class FileChanged : public FileError {
 public:
  using FileError::FileError;
};

// What tells one version of a file from another: the same device and inode, size,
// modification and change times. Any write changes the change time.
struct FileVersion {
  std::uint64_t device = 0;
  std::uint64_t inode = 0;
  std::int64_t size = 0;
  std::int64_t modified_ns = 0;
  std::int64_t changed_ns = 0;

  bool operator==(const FileVersion&) const = default;
};

// True when `path` names a regular file (links followed). FIFOs, devices and directories
// are not: opening a FIFO would block.
bool names_regular_file(const fs::path& path);

// The raw bytes of a regular file. Throws FileError when it cannot be read, is not a
// regular file or is larger than `max_size` bytes (then nothing is read).
std::string read_file(const fs::path& path, std::size_t max_size = SIZE_MAX);

// read_file that also gives the version of the file read, for a replacement that must not
// undo what another program wrote since (FileReplacement::replace_only).
std::string read_file_version(const fs::path& path, FileVersion& version);

// read_file for the entry `name` of the open directory `directory_fd` (AT_FDCWD for the
// working directory); `shown` names it in messages.
std::string read_file_at(int directory_fd, const char* name, std::string_view shown,
                         std::size_t max_size = SIZE_MAX);

// An open descriptor, closed when the object goes.
class Descriptor {
 public:
  Descriptor() = default;
  explicit Descriptor(int fd) : fd_(fd) {}
  ~Descriptor();
  Descriptor(Descriptor&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
  Descriptor& operator=(Descriptor&& other) noexcept;
  int get() const { return fd_; }
  explicit operator bool() const { return fd_ >= 0; }

 private:
  int fd_ = -1;
};

// Opens `path` ("/"-separated, relative) below the open directory `directory_fd` with
// `flags` (O_CLOEXEC added), following no symbolic link on the way, the last name
// included, and never leaving that directory: a link gives ELOOP, ".." gives EXDEV. The
// descriptor is invalid, with errno set, when the path cannot be opened so. Uses openat2
// where the system has it, else opens one name at a time.
Descriptor open_without_links(int directory_fd, const char* path, int flags);

// read_file_at for a file already open for reading; `shown` names it in messages.
std::string read_open_file(int fd, std::string_view shown, std::size_t max_size = SIZE_MAX);

// For a file that may be missing, where any other failure to read it must stop the caller
// rather than pass for its absence (a file of the user's edits that cannot be read is not
// an empty one). Opens the regular file `path` for reading: an invalid Descriptor when
// there is none (ENOENT or ENOTDIR, a link that leads nowhere, a directory or other
// non-regular file in its place, which holds nothing to read); throws FileError naming the
// path and the system's reason for every other failure (no permission, too many open
// files, an input error).
Descriptor open_existing_file(const fs::path& path);

// The bytes of `path`, or nothing when it does not exist; throws FileError as
// open_existing_file() and read_file() do.
std::optional<std::string> read_existing_file(const fs::path& path);

// Files read one after another into one buffer, which grows to the largest file read and
// is neither cleared nor given back between files: a thread that reads many files then
// pays neither for new memory nor for clearing it, file after file.
class ReadBuffer {
 public:
  // read_file_at into the buffer; the bytes stay valid, and may be changed in place, until
  // the next read. Throws FileError like read_file_at.
  std::string_view read_at(int directory_fd, const char* name, std::string_view shown,
                           std::size_t max_size = SIZE_MAX);
  // The same for a file already open for reading.
  std::string_view read_from(int fd, std::string_view shown, std::size_t max_size = SIZE_MAX);
  char* data() { return bytes_.get(); }
  // Gives the memory back when the buffer has grown beyond `keep` bytes.
  void shrink(std::size_t keep);

 private:
  std::unique_ptr<char[]> bytes_;
  std::size_t capacity_ = 0;
};

// Replaces `path` with `content` through a temporary file in the same directory and a
// rename, so a failed write never leaves a truncated file. Keeps the mode of an existing
// file (new files get 0666 minus the umask), or sets exactly `mode` when given, and its
// owner and group where the process may set them; the
// temporary file is owner-only until then, so private content is never exposed on the
// way. When `path` is a symbolic link, the file it points to is replaced and the link
// stays. A file that may not be written (read-only) is left alone. Throws FileError.
void write_file_atomic(const fs::path& path, std::string_view content,
                       std::optional<unsigned> mode = std::nullopt);

// The file that replacing `path` writes: the one a symbolic link at `path` points to, else
// `path` itself. Throws FileError when the link cannot be resolved.
fs::path replacement_target(const fs::path& path);

// Creates the directory `dir` (its parent must exist) with `mode` (less the umask); a
// directory already there is left as it is. Throws FileError with the reason of the call
// that failed: "File exists" when something other than a directory stands in the way, the
// reason of looking at it when that fails.
void make_directory(const fs::path& dir, unsigned mode);

// Creates the directory `dir` and its missing parents with `mode` (less the umask);
// directories that exist are left as they are. Throws FileError, also when something
// other than a directory stands in the way.
void create_directories(const fs::path& dir, unsigned mode);

// Creates `path` as a new file holding `content`; an existing entry of that name (a link
// included) is never touched. False when the name is taken; throws FileError for any other
// failure, after removing what it had begun to write.
bool create_new_file(const fs::path& path, std::string_view content);

// A new version of a file written piece by piece and put in the old one's place at the end,
// so that no reader ever sees it half written. The pieces go to an unnamed file in the
// target's directory that gets a name only for the rename (or, where the file system has
// no unnamed files, to a hidden temporary name); either way a run killed on the way leaves
// nothing that the next replacement of the same target does not remove. Mode, owner and
// writability as write_file_atomic; dropped unfinished, the old file stays as it was.
// A large file goes to the disk while it is being written, so that the flush before the
// rename has little left to wait for.
class TempSweep;

class FileReplacement {
 public:
  // `target` is the file itself, links already resolved. The new file gets exactly `mode`
  // when given. What killed runs left for the target is found through `sweep` when given,
  // else by listing the target's directory. Throws FileError.
  explicit FileReplacement(const fs::path& target, std::optional<unsigned> mode = std::nullopt,
                           TempSweep* sweep = nullptr);
  ~FileReplacement();
  FileReplacement(const FileReplacement&) = delete;
  FileReplacement& operator=(const FileReplacement&) = delete;

  // Throws FileError.
  void append(std::string_view bytes);
  // Appends the pieces one after another. Throws FileError.
  void append(std::span<const std::string_view> pieces);
  // Makes commit() put the new file in place only while the target is still `read`, the
  // version it was made from; otherwise commit() throws FileChanged and the other
  // program's file stays.
  void replace_only(const FileVersion& read) { expected_ = read; }
  // Flushes the content to the disk and renames it over the target. Throws FileError.
  void commit();

  // Commits `first`, then `second`, or neither: when `second` cannot be put in place, the
  // file that `first` replaced is put back (or, where there was none, its new one removed).
  // For a pair of files that are only right together. Throws FileError.
  friend void commit_together(FileReplacement& first, FileReplacement& second);

 private:
  // Everything of commit() up to the rename: the new file synced, named and checked.
  void prepare();
  // The rename of a prepared file over its target.
  void put_in_place();
  void abandon();
  // Has the bytes written so far sent to the disk, in the background.
  void flush_in_background();
  void stop_flushing();

  fs::path target_;
  int directory_fd_ = -1;
  int fd_ = -1;
  std::string temp_name_;  // the named temporary file, empty while unnamed
  std::optional<FileVersion> expected_;
  bool committed_ = false;
  std::uint64_t written_ = 0;
  std::uint64_t started_ = 0;  // the bytes before this are on their way to the disk
  std::uint64_t flushed_ = 0;  // the bytes before this were handed to the flushing thread

  // The flushing thread: it syncs the file whenever `flush_wanted_` is set.
  std::thread flusher_;
  std::mutex flush_mutex_;
  std::condition_variable flush_wanted_changed_;
  bool flush_wanted_ = false;
  bool flusher_stop_ = false;
  int flush_error_ = 0;  // the first failed sync's errno
};

// What killed runs left in directories under the temporary names of FileReplacement, for a
// run that replaces many files: each directory is listed once, where a replacement on its own
// lists it for every file, which grows with the square of a directory's size. Leftovers are
// only ever made by runs that ended before this one began, so one listing finds them all.
// Safe to share between threads.
class TempSweep {
 public:
  // Removes the leftovers of `file_name` in the directory open as `directory_fd`.
  void remove_left_for(int directory_fd, const std::string& file_name);

 private:
  std::mutex mutex_;
  // By directory (device and inode): the leftovers found there, by the file they were for.
  std::map<std::pair<std::uint64_t, std::uint64_t>,
           std::unordered_map<std::string, std::vector<std::string>>>
      left_;
};

void commit_together(FileReplacement& first, FileReplacement& second);

}  // namespace zerv::platform
