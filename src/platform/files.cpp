#include "platform/files.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <climits>
#include <cstring>

namespace zerv::platform {
namespace {

FileError error_for(const std::string& what, const fs::path& path, int err) {
  return FileError(what + " " + path.string() + ": " + std::strerror(err));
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
  // O_NONBLOCK: a FIFO opens at once instead of waiting for a writer; it is refused below.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
  if (fd < 0) throw error_for("cannot open", path, errno);
  FdGuard guard(fd);
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw error_for("cannot read", path, errno);
  if (!S_ISREG(st.st_mode)) throw FileError("not a regular file: " + path.string());
  const auto too_large = [&](std::uintmax_t size) {
    return FileError("cannot read " + path.string() + ": file too large (" + std::to_string(size) +
                     " bytes, more than " + std::to_string(max_size) + ")");
  };
  if (static_cast<std::uintmax_t>(st.st_size) > max_size) throw too_large(st.st_size);
  std::string content;
  content.resize(static_cast<std::size_t>(st.st_size));
  std::size_t filled = 0;
  while (true) {
    if (filled == content.size()) content.resize(content.size() + 65536);
    const ssize_t n = ::read(fd, content.data() + filled, content.size() - filled);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw error_for("cannot read", path, errno);
    }
    if (n == 0) break;
    filled += static_cast<std::size_t>(n);
    if (filled > max_size) throw too_large(filled);  // it grew while being read
  }
  content.resize(filled);
  return content;
}

void write_file_atomic(const fs::path& path, std::string_view content,
                       std::optional<unsigned> wanted_mode) {
  std::error_code ec;
  fs::path target = path;
  if (fs::is_symlink(path, ec)) {
    target = fs::weakly_canonical(path, ec);
    if (ec) throw FileError("cannot resolve " + path.string() + ": " + ec.message());
  }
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
  mode_t mode;
  if (wanted_mode) {
    mode = static_cast<mode_t>(*wanted_mode & 07777);
  } else if (::stat(target.c_str(), &st) == 0) {
    mode = st.st_mode & 07777;
  } else {
    const mode_t mask = ::umask(0);
    ::umask(mask);
    mode = 0666 & ~mask;
  }
  if (::fchmod(fd, mode) != 0) throw fail("cannot write", errno);

  if (const int err = write_all(fd, content)) throw fail("cannot write", err);
  if (::fsync(fd) != 0) throw fail("cannot write", errno);
  if (::close(guard.release()) != 0) throw fail("cannot write", errno);
  if (::rename(temp.c_str(), target.c_str()) != 0) throw fail("cannot replace", errno);
}

void create_directories(const fs::path& dir, unsigned mode) {
  fs::path partial;
  for (const fs::path& part : dir) {
    partial /= part;
    if (::mkdir(partial.c_str(), static_cast<mode_t>(mode & 07777)) == 0) continue;
    const int err = errno;
    struct stat st {};
    if (err == EEXIST && ::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    if (err == EEXIST)
      throw FileError("cannot create directory " + partial.string() + ": a file is in the way");
    // A parent that exists but cannot be written to (or "/" itself) reports EACCES or EROFS
    // even though it exists; only the failing missing component matters.
    if (::stat(partial.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) continue;
    throw error_for("cannot create directory", partial, err);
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

}  // namespace zerv::platform
