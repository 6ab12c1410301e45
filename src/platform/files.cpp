#include "platform/files.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <cstring>
#include <random>
#include <system_error>

#include "platform/interrupt.h"

namespace zerv::platform {
namespace {

FileError error_for(const std::string& what, const fs::path& path, int err) {
  return FileError(what + " " + path.string() + ": " + std::strerror(err));
}

FileVersion version_of(const struct stat& st) {
  constexpr std::int64_t kBillion = 1000000000;
  return {st.st_dev, st.st_ino, st.st_size, st.st_mtim.tv_sec * kBillion + st.st_mtim.tv_nsec,
          st.st_ctim.tv_sec * kBillion + st.st_ctim.tv_nsec};
}

class FdGuard {
 public:
  explicit FdGuard(int fd) : fd_(fd) {}
  ~FdGuard() {
    if (fd_ >= 0) ::close(fd_);
  }
  int release() {
    const int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  int fd_;
};

// Writes all of `content` to `fd`; the errno of a failed write, or 0.
int write_all(int fd, std::string_view content) {
  while (!content.empty()) {
    const ssize_t n = ::write(fd, content.data(), content.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    content.remove_prefix(static_cast<std::size_t>(n));
  }
  return 0;
}

}  // namespace

bool names_regular_file(const fs::path& path) {
  struct stat st {};
  return ::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode);
}

std::string read_file(const fs::path& path, std::size_t max_size) {
  return read_file_at(AT_FDCWD, path.c_str(), path.native(), max_size);
}

namespace {

// Opens the regular file `name` of `directory_fd` and reads it whole into the memory that
// `grow(n)` provides: room for at least n bytes that keeps the bytes read so far. It is
// asked for one byte more than the file's size: a file that grew since it was looked at
// fills that byte, and is then read on to its end. Returns the number of bytes read.
template <typename Grow>
std::size_t read_whole_open_file(int fd, std::string_view shown, std::size_t max_size, Grow grow);

template <typename Grow>
std::size_t read_whole_file(int directory_fd, const char* name, std::string_view shown,
                            std::size_t max_size, Grow grow) {
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; it is refused below.
  const int fd = ::openat(directory_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw error_for("cannot open", shown, errno);
  FdGuard guard(fd);
  return read_whole_open_file(fd, shown, max_size, grow);
}

// read_whole_file for a file already open.
template <typename Grow>
std::size_t read_whole_open_file(int fd, std::string_view shown, std::size_t max_size, Grow grow) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw error_for("cannot read", shown, errno);
  if (!S_ISREG(st.st_mode)) throw FileError("not a regular file: " + std::string(shown));
  const auto too_large = [&](std::uintmax_t size) {
    return FileError("cannot read " + std::string(shown) + ": file too large (" +
                     std::to_string(size) + " bytes, more than " + std::to_string(max_size) + ")");
  };
  if (static_cast<std::uintmax_t>(st.st_size) > max_size) throw too_large(st.st_size);
  std::size_t room = static_cast<std::size_t>(st.st_size) + 1;
  char* buffer = grow(room);
  std::size_t filled = 0;
  while (true) {
    if (filled == room) buffer = grow(room += 65536);
    const ssize_t n = ::read(fd, buffer + filled, room - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw error_for("cannot read", shown, errno);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    if (filled > max_size) throw too_large(filled);  // it grew while being read
    // The size it had when opened is what is read: one system call fewer per file than
    // reading on to the end, which matters for many small files. A size of 0 may be wrong
    // (some special files): such a file is read to its end.
    if (filled == static_cast<std::size_t>(st.st_size) && filled > 0) break;
  }
  return filled;
}

}  // namespace

std::string read_file_at(int directory_fd, const char* name, std::string_view shown,
                         std::size_t max_size) {
  std::string content;
  content.resize(read_whole_file(directory_fd, name, shown, max_size, [&](std::size_t n) {
    content.resize(n);
    return content.data();
  }));
  return content;
}

std::string read_open_file(int fd, std::string_view shown, std::size_t max_size) {
  std::string content;
  content.resize(read_whole_open_file(fd, shown, max_size, [&](std::size_t n) {
    content.resize(n);
    return content.data();
  }));
  return content;
}

std::string_view ReadBuffer::read_at(int directory_fd, const char* name, std::string_view shown,
                                     std::size_t max_size) {
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; it is refused there.
  const int fd = ::openat(directory_fd, name, O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw error_for("cannot open", shown, errno);
  FdGuard guard(fd);
  return read_from(fd, shown, max_size);
}

std::string_view ReadBuffer::read_from(int fd, std::string_view shown, std::size_t max_size) {
  std::size_t kept = 0;  // what a growth must keep: the room handed out before
  const std::size_t size = read_whole_open_file(fd, shown, max_size, [&](std::size_t n) {
    if (n > capacity_) {
      // A file that keeps growing while it is read makes the buffer double, not creep.
      const std::size_t wanted = kept > 0 ? std::max(n, 2 * capacity_) : n;
      auto grown = std::make_unique_for_overwrite<char[]>(wanted);
      if (kept > 0) std::memcpy(grown.get(), bytes_.get(), kept);
      bytes_ = std::move(grown);
      capacity_ = wanted;
    }
    kept = n;
    return bytes_.get();
  });
  return {bytes_.get(), size};
}

void ReadBuffer::shrink(std::size_t keep) {
  if (capacity_ <= keep) return;
  bytes_.reset();
  capacity_ = 0;
}

Descriptor open_existing_file(const fs::path& path) {
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; it is refused below.
  Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) {
    if (errno == ENOENT || errno == ENOTDIR) return fd;
    throw error_for("cannot open", path, errno);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw error_for("cannot read", path, errno);
  if (!S_ISREG(st.st_mode)) return {};
  return fd;
}

std::optional<std::string> read_existing_file(const fs::path& path) {
  const Descriptor fd = open_existing_file(path);
  if (!fd) return std::nullopt;
  return read_open_file(fd.get(), path.native());
}

std::string read_file_version(const fs::path& path, FileVersion& version) {
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; it is refused there.
  const Descriptor fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!fd) throw error_for("cannot open", path, errno);
  // Taken before the read: a write that lands while it reads shows as a new version.
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) throw error_for("cannot read", path, errno);
  version = version_of(st);
  return read_open_file(fd.get(), path.native());
}

fs::path replacement_target(const fs::path& path) {
  std::error_code ec;
  if (!fs::is_symlink(path, ec)) return path;
  fs::path target = fs::weakly_canonical(path, ec);
  if (ec) throw FileError("cannot resolve " + path.string() + ": " + ec.message());
  return target;
}

void write_file_atomic(const fs::path& path, std::string_view content,
                       std::optional<unsigned> wanted_mode) {
  const fs::path target = replacement_target(path);
  // A file that may not be written stays as it is, as an open for writing would leave it;
  // the rename alone needs only the directory to be writable.
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
    throw error_for("cannot write", target, errno);
  }
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  std::string temp_name = "." + target.filename().string() + ".zerv-XXXXXX";
  // A long name leaves no room for the marks: the temporary file must fit the name limit.
  if (temp_name.size() > NAME_MAX) temp_name = ".zerv-XXXXXX";
  std::string temp = (dir / temp_name).string();
  const int fd = ::mkostemp(temp.data(), O_CLOEXEC);
  if (fd < 0) throw error_for("cannot write", target, errno);
  FdGuard guard(fd);
  auto fail = [&](const char* what, int err) {
    ::unlink(temp.c_str());
    return error_for(what, target, err);
  };

  struct stat st {};
  const bool exists = ::stat(target.c_str(), &st) == 0;
  mode_t mode;
  if (wanted_mode) {
    mode = static_cast<mode_t>(*wanted_mode & 07777);
  } else if (exists) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  // The new file replaces the old one under the same owner and group, as far as the process
  // may set them (root may; others may keep their own user and pick one of their groups).
  // Done before the mode, which a change of owner can clear bits of.
  if (exists && ::fchown(fd, st.st_uid, st.st_gid) != 0) {
    (void)::fchown(fd, static_cast<uid_t>(-1), st.st_gid);
  }
  if (::fchmod(fd, mode) != 0) throw fail("cannot write", errno);

  if (const int err = write_all(fd, content)) throw fail("cannot write", err);
  if (::fsync(fd) != 0) throw fail("cannot write", errno);
  if (::close(guard.release()) != 0) throw fail("cannot write", errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) throw fail("cannot replace", errno);
}

void make_directory(const fs::path& dir, unsigned mode) {
  if (::mkdir(dir.c_str(), static_cast<mode_t>(mode & 07777)) == 0) return;
  const int err = errno;
  struct stat st {};
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return;
    if (err == EEXIST) throw error_for("cannot create directory", dir, err);
  } else if (err == EEXIST) {
    // Something is there that cannot be looked at: its reason is the one to tell.
    throw error_for("cannot create directory", dir, errno);
  }
  // A directory that exists but cannot be written to (or "/" itself) reports EACCES or EROFS;
  // only a missing one that cannot be made is a failure.
  throw error_for("cannot create directory", dir, err);
}

void create_directories(const fs::path& dir, unsigned mode) {
  fs::path partial;
  for (const fs::path& part : dir) {
    partial /= part;
    make_directory(partial, mode);
  }
}

bool create_new_file(const fs::path& path, std::string_view content) {
  const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0666);
  if (fd < 0) {
    if (errno == EEXIST) return false;
    throw error_for("cannot create", path, errno);
  }
  FdGuard guard(fd);
  auto fail = [&](int err) {
    ::unlink(path.c_str());
    return error_for("cannot write", path, err);
  };
  if (const int err = write_all(fd, content)) throw fail(err);
  if (::close(guard.release()) != 0) throw fail(errno);
  return true;
}

namespace {

constexpr std::string_view kTempMark = ".zerv-";
constexpr std::size_t kTempMarks = 6;

// The hidden temporary name under which a new version of `file_name` is renamed into place.
std::string temp_name_of(const std::string& file_name, std::string_view marks) {
  return "." + file_name + std::string(kTempMark) + std::string(marks);
}

// The file whose temporary name `entry` is, or nothing when it is no such name.
std::optional<std::string_view> temp_name_owner(std::string_view entry) {
  // "." + file name + kTempMark + marks, the file name not empty.
  if (entry.size() < 2 + kTempMark.size() + kTempMarks || entry[0] != '.') return std::nullopt;
  const std::string_view marks = entry.substr(entry.size() - kTempMarks);
  const std::string_view mark =
      entry.substr(entry.size() - kTempMarks - kTempMark.size(), kTempMark.size());
  if (mark != kTempMark) return std::nullopt;
  for (char c : marks) {
    if (!std::isalnum(static_cast<unsigned char>(c))) return std::nullopt;
  }
  return entry.substr(1, entry.size() - 1 - kTempMark.size() - kTempMarks);
}

// Calls `found(entry, owner)` for each temporary name in `directory_fd`; a directory that
// cannot be listed has none.
template <typename Found>
void list_temps(int directory_fd, Found found) {
  const int fd = ::openat(directory_fd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) return;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    ::close(fd);
    return;
  }
  while (const dirent* item = ::readdir(dir)) {
    const std::string_view entry = item->d_name;
    if (const auto owner = temp_name_owner(entry)) found(entry, *owner);
  }
  ::closedir(dir);
}

// Removes what killed runs left in `directory_fd` under the temporary names of `file_name`.
void remove_stale_temps(int directory_fd, const std::string& file_name) {
  list_temps(directory_fd, [&](std::string_view entry, std::string_view owner) {
    if (owner == file_name) ::unlinkat(directory_fd, std::string(entry).c_str(), 0);
  });
}

std::string random_marks() {
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  // Seeded once per thread from the system's randomness: a name that is taken already is
  // only tried again, so the marks need to differ, not to be secret.
  thread_local std::mt19937_64 engine = [] {
    std::random_device device;
    std::seed_seq seed{device(), device(), device(), device()};
    return std::mt19937_64(seed);
  }();
  std::string marks;
  for (std::size_t i = 0; i < kTempMarks; ++i) marks.push_back(kAlphabet[engine() % 62]);
  return marks;
}

// Whether a file opened without a name can be given one through /proc, which an
// unprivileged process may; asked once.
bool can_name_unnamed_files() {
  static const bool can = ::access("/proc/self/fd", X_OK) == 0;
  return can;
}

}  // namespace

void TempSweep::remove_left_for(int directory_fd, const std::string& file_name) {
  struct stat st {};
  if (::fstat(directory_fd, &st) != 0) return;
  std::vector<std::string> left;
  {
    const std::lock_guard lock(mutex_);
    const auto [at, added] = left_.try_emplace({st.st_dev, st.st_ino});
    if (added) {
      list_temps(directory_fd, [&](std::string_view entry, std::string_view owner) {
        at->second[std::string(owner)].emplace_back(entry);
      });
    }
    const auto found = at->second.find(file_name);
    if (found == at->second.end()) return;
    left = std::move(found->second);
    at->second.erase(found);
  }
  for (const std::string& entry : left) ::unlinkat(directory_fd, entry.c_str(), 0);
}

FileReplacement::FileReplacement(const fs::path& target, std::optional<unsigned> wanted_mode,
                                 TempSweep* sweep)
    : target_(target) {
  if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0 && errno != ENOENT) {
    throw error_for("cannot write", target, errno);
  }
  const fs::path dir = target.has_parent_path() ? target.parent_path() : fs::path(".");
  directory_fd_ = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (directory_fd_ < 0) throw error_for("cannot write", target, errno);
  try {
    const std::string name = target.filename().string();
    if (sweep != nullptr) {
      sweep->remove_left_for(directory_fd_, name);
    } else {
      remove_stale_temps(directory_fd_, name);
    }
    if (can_name_unnamed_files()) {
      fd_ = ::openat(directory_fd_, ".", O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
    }
    if (fd_ < 0) {
      // Both texts are made before the file: once it is there, its name must be kept
      // without allocating, or a failure would lose it.
      std::string leaf = temp_name_of(name, "XXXXXX");
      std::string temp = (dir / leaf).string();
      fd_ = ::mkostemp(temp.data(), O_CLOEXEC);
      if (fd_ < 0) throw error_for("cannot write", target, errno);
      leaf.replace(leaf.size() - 6, 6, temp, temp.size() - 6, 6);
      temp_name_ = std::move(leaf);
    }
    struct stat st {};
    mode_t mode;
    if (wanted_mode) {
      mode = static_cast<mode_t>(*wanted_mode & 07777);
    } else if (::stat(target.c_str(), &st) == 0) {
      mode = st.st_mode & 07777;
      // The same owner and group as the old file, as far as the process may set them; before
      // the mode, which a change of owner can clear bits of.
      if (::fchown(fd_, st.st_uid, st.st_gid) != 0) {
        (void)::fchown(fd_, static_cast<uid_t>(-1), st.st_gid);
      }
    } else {
      const mode_t mask = ::umask(0);
      ::umask(mask);
      mode = 0666 & ~mask;
    }
    if (::fchmod(fd_, mode) != 0) throw error_for("cannot write", target, errno);
  } catch (...) {
    abandon();
    throw;
  }
}

FileReplacement::~FileReplacement() { abandon(); }

void FileReplacement::abandon() {
  stop_flushing();
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
  if (!temp_name_.empty() && !committed_) ::unlinkat(directory_fd_, temp_name_.c_str(), 0);
  temp_name_.clear();
  if (directory_fd_ >= 0) ::close(directory_fd_);
  directory_fd_ = -1;
}

void FileReplacement::append(std::string_view bytes) { append(std::span(&bytes, 1)); }

void FileReplacement::append(std::span<const std::string_view> pieces) {
  // As few system calls as the pieces allow, each taking up to IOV_MAX of them; a piece
  // written in part goes on from where it stopped.
  std::vector<iovec> vectors;
  vectors.reserve(std::min<std::size_t>(pieces.size(), IOV_MAX));
  std::size_t next = 0;  // the first piece not yet in `vectors`
  while (true) {
    while (next < pieces.size() && vectors.size() < IOV_MAX) {
      const std::string_view piece = pieces[next++];
      if (!piece.empty()) vectors.push_back({const_cast<char*>(piece.data()), piece.size()});
    }
    if (vectors.empty()) break;
    const ssize_t n = ::writev(fd_, vectors.data(), static_cast<int>(vectors.size()));
    if (n < 0) {
      if (errno == EINTR) continue;
      throw error_for("cannot write", target_, errno);
    }
    written_ += static_cast<std::uint64_t>(n);
    std::size_t left = static_cast<std::size_t>(n);
    std::size_t done = 0;
    while (done < vectors.size() && left >= vectors[done].iov_len) left -= vectors[done++].iov_len;
    vectors.erase(vectors.begin(), vectors.begin() + static_cast<std::ptrdiff_t>(done));
    if (left > 0) {
      vectors.front().iov_base = static_cast<char*>(vectors.front().iov_base) + left;
      vectors.front().iov_len -= left;
    }
  }
  // Every few megabytes the new ones start on their way to the disk, and every few more a
  // sync in the background waits for them to arrive, while the rest is still being made.
  constexpr std::uint64_t kStartStep = 4 << 20;
  constexpr std::uint64_t kFlushStep = 16 << 20;
  if (written_ - started_ >= kStartStep) {
    // Only starts the writing; a failure shows in the syncs.
    ::sync_file_range(fd_, static_cast<off_t>(started_), static_cast<off_t>(written_ - started_),
                      SYNC_FILE_RANGE_WRITE);
    started_ = written_;
  }
  if (written_ - flushed_ >= kFlushStep) {
    flushed_ = written_;
    flush_in_background();
  }
}

void FileReplacement::flush_in_background() {
  if (!flusher_.joinable()) {
    try {
      flusher_ = std::thread([this] {
        block_interrupt_in_this_thread();
        std::unique_lock lock(flush_mutex_);
        while (true) {
          flush_wanted_changed_.wait(lock, [&] { return flush_wanted_ || flusher_stop_; });
          if (flusher_stop_) return;
          flush_wanted_ = false;
          lock.unlock();
          const int result = ::fdatasync(fd_);
          const int err = errno;
          lock.lock();
          // A failed sync may report its error to no later one: it is kept for commit.
          if (result != 0 && flush_error_ == 0) flush_error_ = err;
        }
      });
    } catch (const std::exception&) {
      return;  // no thread or memory to spare: the sync before the rename does it all
    }
  }
  {
    const std::lock_guard lock(flush_mutex_);
    flush_wanted_ = true;
  }
  flush_wanted_changed_.notify_one();
}

void FileReplacement::stop_flushing() {
  if (!flusher_.joinable()) return;
  {
    const std::lock_guard lock(flush_mutex_);
    flusher_stop_ = true;
  }
  flush_wanted_changed_.notify_one();
  flusher_.join();
}

void FileReplacement::prepare() {
  stop_flushing();
  if (flush_error_ != 0) throw error_for("cannot write", target_, flush_error_);
  if (::fsync(fd_) != 0) throw error_for("cannot write", target_, errno);
  const std::string name = target_.filename().string();
  if (temp_name_.empty()) {
    const std::string self = "/proc/self/fd/" + std::to_string(fd_);
    while (true) {
      std::string temp = temp_name_of(name, random_marks());
      if (::linkat(AT_FDCWD, self.c_str(), directory_fd_, temp.c_str(), AT_SYMLINK_FOLLOW) == 0) {
        // Moved, not copied: a copy may run out of memory, and the name would be lost while
        // the file is there.
        temp_name_ = std::move(temp);
        break;
      }
      if (errno != EEXIST) throw error_for("cannot write", target_, errno);
    }
  }
  const int fd = fd_;
  fd_ = -1;
  if (::close(fd) != 0) throw error_for("cannot write", target_, errno);
  // As late as can be: a write after this check and before the rename is lost, one before
  // it never is.
  if (expected_) {
    struct stat st {};
    if (::fstatat(directory_fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno != ENOENT) throw error_for("cannot read", target_, errno);
      throw FileChanged(target_.string() + " was removed since it was read");
    }
    if (version_of(st) != *expected_) {
      throw FileChanged(target_.string() + " changed since it was read");
    }
  }
}

void FileReplacement::put_in_place() {
  const std::string name = target_.filename().string();
  if (::renameat(directory_fd_, temp_name_.c_str(), directory_fd_, name.c_str()) != 0) {
    throw error_for("cannot replace", target_, errno);
  }
  committed_ = true;
  abandon();
}

void FileReplacement::commit() {
  prepare();
  put_in_place();
}

void commit_together(FileReplacement& first, FileReplacement& second) {
  first.prepare();
  second.prepare();
  // The file `first` replaces stays reachable under a temporary name until `second` is in
  // place; a run killed meanwhile leaves it where the next replacement removes it.
  // Its own handle on the directory: `first` gives up its own once in place.
  const Descriptor directory(::fcntl(first.directory_fd_, F_DUPFD_CLOEXEC, 0));
  if (!directory) throw error_for("cannot write", first.target_, errno);
  const int dir = directory.get();
  const std::string name = first.target_.filename().string();
  std::string kept;
  while (true) {
    std::string temp = temp_name_of(name, random_marks());
    if (::linkat(dir, name.c_str(), dir, temp.c_str(), 0) == 0) {
      kept = std::move(temp);  // a copy could fail with the link made
      break;
    }
    if (errno == ENOENT) break;  // nothing there yet
    if (errno != EEXIST) throw error_for("cannot write", first.target_, errno);
  }
  try {
    first.put_in_place();
  } catch (...) {
    if (!kept.empty()) ::unlinkat(dir, kept.c_str(), 0);
    throw;
  }
  try {
    second.put_in_place();
  } catch (...) {
    if (kept.empty()) {
      ::unlinkat(dir, name.c_str(), 0);
    } else {
      ::renameat(dir, kept.c_str(), dir, name.c_str());
    }
    throw;
  }
  if (!kept.empty()) ::unlinkat(dir, kept.c_str(), 0);
}

Descriptor::~Descriptor() {
  if (fd_ >= 0) ::close(fd_);
}

Descriptor& Descriptor::operator=(Descriptor&& other) noexcept {
  if (this != &other) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

namespace {

// open_without_links one name at a time, for systems without openat2.
Descriptor open_name_by_name(int directory_fd, std::string_view path, int flags) {
  Descriptor here;
  int from = directory_fd;
  for (std::size_t start = 0;;) {
    const std::size_t slash = path.find('/', start);
    const std::string name(path.substr(start, slash - start));
    start = slash + 1;
    if (name.empty() || name == ".") {
      if (slash != std::string_view::npos) continue;
      errno = ENOENT;
      return {};
    }
    if (name == "..") {
      errno = EXDEV;
      return {};
    }
    const bool last = slash == std::string_view::npos;
    Descriptor next(::openat(
        from, name.c_str(),
        last ? flags | O_NOFOLLOW | O_CLOEXEC : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    struct stat st {};
    if (!next) {
      // A link on the way reads as "not a directory": say what it is.
      const int err = errno;
      errno = err == ENOTDIR && ::fstatat(from, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
                      S_ISLNK(st.st_mode)
                  ? ELOOP
                  : err;
      return {};
    }
    // With O_PATH and O_NOFOLLOW a link opens as itself.
    if (last && (flags & O_PATH) != 0 && ::fstat(next.get(), &st) == 0 && S_ISLNK(st.st_mode)) {
      errno = ELOOP;
      return {};
    }
    if (last) return next;
    here = std::move(next);
    from = here.get();
  }
}

}  // namespace

Descriptor open_without_links(int directory_fd, const char* path, int flags) {
  static std::atomic<bool> without_openat2{false};
  if (!without_openat2.load(std::memory_order_relaxed)) {
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    const long fd = ::syscall(SYS_openat2, directory_fd, path, &how, sizeof how);
    if (fd >= 0) return Descriptor(static_cast<int>(fd));
    // A system (or a sandbox) without openat2 answers ENOSYS, some EPERM.
    if (errno != ENOSYS && errno != EPERM) return {};
    without_openat2.store(true, std::memory_order_relaxed);
  }
  return open_name_by_name(directory_fd, path, flags);
}

}  // namespace zerv::platform
