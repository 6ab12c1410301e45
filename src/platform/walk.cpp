#include "platform/walk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <deque>

#include "platform/paths.h"

namespace zerv::platform {
namespace {

FileError error_for(const std::string& what, const fs::path& path, int err) {
  return FileError(what + " " + path.string() + ": " + std::strerror(err));
}

EntryKind kind_of_mode(mode_t mode) {
  if (S_ISREG(mode)) return EntryKind::kRegular;
  if (S_ISDIR(mode)) return EntryKind::kDirectory;
  if (S_ISLNK(mode)) return EntryKind::kSymlink;
  return EntryKind::kOther;
}

bool means_absent(int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP; }

class DirCloser {
 public:
  explicit DirCloser(DIR* dir) : dir_(dir) {}
  ~DirCloser() { ::closedir(dir_); }
  DirCloser(const DirCloser&) = delete;
  DirCloser& operator=(const DirCloser&) = delete;

 private:
  DIR* dir_;
};

// Opens `path` (relative to `at`) as a directory stream; nullptr with errno set when it
// cannot. O_NONBLOCK: a FIFO put in a directory's place never blocks the open. Without
// `follow`, a link (one put in a listed directory's place, too) is not opened.
DIR* open_directory(int at, const char* path, bool follow) {
  const int fd = ::openat(
      at, path, O_RDONLY | O_DIRECTORY | O_CLOEXEC | O_NONBLOCK | (follow ? 0 : O_NOFOLLOW));
  if (fd < 0) return nullptr;
  DIR* dir = ::fdopendir(fd);
  if (dir == nullptr) {
    const int err = errno;
    ::close(fd);
    errno = err;
  }
  return dir;
}

// Whether a directory that failed to open with `err` is skipped; otherwise the walk throws.
// One that vanished or changed kind since its parent was listed (removed, renamed, replaced
// by a file or a link) is skipped like one that may not be read: the tree changed under
// the walk, and the rest of it is still worth listing.
bool skips_unopenable(int err, bool skip_all) {
  return err == EACCES || err == EPERM || skip_all || means_absent(err);
}

// The entries of the open `dir` in listing order; nothing when, with `skip_all`, they
// cannot all be read. `directory()` names it in messages: a path is only built for one.
template <typename Shown>
std::optional<std::vector<WalkEntry>> read_entries(DIR* dir, const Shown& directory,
                                                   bool skip_all) {
  const int fd = ::dirfd(dir);
  std::vector<WalkEntry> entries;
  while (true) {
    errno = 0;
    const dirent* item = ::readdir(dir);
    if (item == nullptr) {
      if (errno == 0) break;
      if (skip_all) return std::nullopt;
      throw error_for("cannot list", directory(), errno);
    }
    const char* name = item->d_name;
    if (std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0) continue;
    WalkEntry entry;
    entry.name = name;
    switch (item->d_type) {
      case DT_REG:
        entry.kind = EntryKind::kRegular;
        break;
      case DT_DIR:
        entry.kind = EntryKind::kDirectory;
        break;
      case DT_LNK:
        entry.kind = EntryKind::kSymlink;
        break;
      case DT_UNKNOWN: {
        struct stat st {};
        if (::fstatat(fd, name, &st, AT_SYMLINK_NOFOLLOW) == 0) {
          entry.kind = kind_of_mode(st.st_mode);
        } else if (errno == ENOENT) {
          continue;  // removed since it was listed
        } else if (!skip_all) {
          throw error_for("cannot query", directory() / name, errno);
        }  // else its kind stays unknown: kOther
        break;
      }
      default:
        entry.kind = EntryKind::kOther;
    }
    entries.push_back(std::move(entry));
  }
  return entries;
}

// The entries of the directory `name` of `at` in listing order; nothing when it may not be
// read (or, with `skip_all`, cannot be listed at all). `shown()` names it in messages. When
// `handle` is given, it receives a handle on the listed directory. `follow`: a link to a
// directory is listed.
template <typename Shown>
std::optional<std::vector<WalkEntry>> list_directory(int at, const char* name, const Shown& shown,
                                                     bool follow, bool skip_all,
                                                     std::unique_ptr<DirectoryHandle>* handle) {
  DIR* dir = open_directory(at, name, follow);
  if (dir == nullptr) {
    const int err = errno;
    if (skips_unopenable(err, skip_all)) return std::nullopt;
    throw error_for("cannot list", shown(), err);
  }
  DirCloser closer(dir);
  std::optional<std::vector<WalkEntry>> entries = read_entries(dir, shown, skip_all);
  if (entries && handle != nullptr) {
    // The stream is done with; the handle keeps a descriptor of its own.
    const int fd = ::fcntl(::dirfd(dir), F_DUPFD_CLOEXEC, 0);
    if (fd < 0) throw error_for("cannot list", shown(), errno);
    *handle = std::make_unique<DirectoryHandle>(fd);
  }
  return entries;
}

std::function<void(const std::string&)>& after_listing_hook() {
  static std::function<void(const std::string&)> hook;
  return hook;
}

}  // namespace

void set_after_listing_hook(std::function<void(const std::string& relative)> hook) {
  after_listing_hook() = std::move(hook);
}

DirectoryHandle::~DirectoryHandle() {
  if (fd_ >= 0) ::close(fd_);
}

void walk_open_tree(const fs::path& root, const OpenDirectoryVisitor& visit,
                    UnlistableDirectory unlistable,
                    const std::function<void(const std::string& relative)>& too_deep) {
  const bool skip_all = unlistable == UnlistableDirectory::kSkipAll;
  const int root_fd = ::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
  if (root_fd < 0) {
    const int err = errno;
    if (skips_unopenable(err, skip_all)) return;
    throw error_for("cannot list", root, err);
  }
  const DirectoryHandle root_handle(root_fd);
  // Each directory is opened relative to its parent, or failing that its nearest ancestor
  // still held, or the root: no joined path is built and resolved from the start for each
  // one, which in a deep tree would cost its depth every time. The handles of the last few
  // directories on the way down are held for this, never more.
  constexpr std::size_t kHeldAncestors = 32;
  std::deque<OpenDirectory> ancestors;  // on the way from the root to where the walk stands
  // A stack of directories still to visit, the next one on top, so that subdirectories
  // come in listing order and each subtree is finished before its next sibling.
  std::vector<std::string> pending{std::string()};
  while (!pending.empty()) {
    OpenDirectory directory{std::move(pending.back()), nullptr};
    pending.pop_back();
    const bool is_root = directory.relative.empty();
    while (!ancestors.empty() && !is_below(ancestors.back().relative, directory.relative)) {
      ancestors.pop_back();
    }
    const int at = ancestors.empty() ? root_fd : ancestors.back().handle->fd();
    const char* name = is_root ? "."
                       : ancestors.empty()
                           ? directory.relative.c_str()
                           : directory.relative.c_str() + ancestors.back().relative.size() + 1;
    // A path the system would refuse from the root is refused here too, though the
    // directory could be opened from its parent: what is listed can be named.
    if (directory.relative.size() >= PATH_MAX) {
      if (too_deep) {
        too_deep(directory.relative);
        continue;
      }
      if (skips_unopenable(ENAMETOOLONG, skip_all)) continue;
      throw error_for("cannot list", root / directory.relative, ENAMETOOLONG);
    }
    std::unique_ptr<DirectoryHandle> handle;
    std::optional<std::vector<WalkEntry>> entries = list_directory(
        at, name, [&] { return directory.relative.empty() ? root : root / directory.relative; },
        false, skip_all, &handle);
    if (!entries) continue;
    directory.handle = std::move(handle);
    visit(directory, *entries);
    if (after_listing_hook()) after_listing_hook()(directory.relative);
    const std::size_t first_child = pending.size();
    for (const WalkEntry& entry : *entries) {
      if (entry.kind == EntryKind::kDirectory && entry.enter) {
        pending.push_back(relative_child(directory.relative, entry.name));
      }
    }
    if (pending.size() > first_child && !is_root) {
      ancestors.push_back(std::move(directory));
      if (ancestors.size() > kHeldAncestors) ancestors.pop_front();
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first_child), pending.end());
  }
}

void walk_tree(const fs::path& root, const DirectoryVisitor& visit,
               UnlistableDirectory unlistable) {
  walk_open_tree(
      root,
      [&](const OpenDirectory& directory, std::vector<WalkEntry>& entries) {
        visit(directory.relative.empty() ? root : root / directory.relative, entries);
      },
      unlistable);
}

std::optional<std::vector<WalkEntry>> list_directory_entries_at(
    int directory_fd, const char* name, std::string_view shown,
    std::unique_ptr<DirectoryHandle>& handle) {
  return list_directory(
      directory_fd, name, [&] { return fs::path(shown); }, true, false, &handle);
}

std::optional<EntryKind> followed_kind(const fs::path& path) {
  return followed_kind_at(AT_FDCWD, path.c_str(), path.native());
}

std::optional<EntryKind> followed_kind_at(int directory_fd, const char* name,
                                          std::string_view shown) {
  struct stat st {};
  if (::fstatat(directory_fd, name, &st, 0) != 0) {
    if (means_absent(errno)) return std::nullopt;
    throw error_for("cannot query", shown, errno);
  }
  return kind_of_mode(st.st_mode);
}

bool is_regular_file_entry(const fs::path& directory, const WalkEntry& entry) {
  switch (entry.kind) {
    case EntryKind::kRegular:
      return true;
    case EntryKind::kSymlink:
      return followed_kind(directory / entry.name) == EntryKind::kRegular;
    default:
      return false;
  }
}

}  // namespace zerv::platform
