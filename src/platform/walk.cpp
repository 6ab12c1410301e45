#include "platform/walk.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cstring>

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

// The entries of `directory` in listing order; nothing when it may not be read (or, with
// `skip_all`, cannot be listed at all).
std::optional<std::vector<WalkEntry>> list_directory(const fs::path& directory, bool is_root,
                                                     bool skip_all = false) {
  DIR* dir = ::opendir(directory.c_str());
  if (dir == nullptr) {
    const int err = errno;
    if (err == EACCES || err == EPERM || skip_all) return std::nullopt;
    if (is_root && means_absent(err)) return std::nullopt;
    throw error_for("cannot list", directory, err);
  }
  DirCloser closer(dir);
  const int fd = ::dirfd(dir);
  std::vector<WalkEntry> entries;
  while (true) {
    errno = 0;
    const dirent* item = ::readdir(dir);
    if (item == nullptr) {
      if (errno == 0) break;
      if (skip_all) return std::nullopt;
      throw error_for("cannot list", directory, errno);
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
          throw error_for("cannot query", directory / name, errno);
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

}  // namespace

void walk_tree(const fs::path& root, const DirectoryVisitor& visit,
               UnlistableDirectory unlistable) {
  const bool skip_all = unlistable == UnlistableDirectory::kSkipAll;
  // A stack of directories still to visit, the next one on top, so that subdirectories
  // come in listing order and each subtree is finished before its next sibling.
  std::vector<fs::path> pending{root};
  bool is_root = true;
  while (!pending.empty()) {
    const fs::path directory = std::move(pending.back());
    pending.pop_back();
    std::optional<std::vector<WalkEntry>> entries = list_directory(directory, is_root, skip_all);
    is_root = false;
    if (!entries) continue;
    visit(directory, *entries);
    const std::size_t first_child = pending.size();
    for (const WalkEntry& entry : *entries) {
      if (entry.kind == EntryKind::kDirectory && entry.enter)
        pending.push_back(directory / entry.name);
    }
    std::reverse(pending.begin() + static_cast<std::ptrdiff_t>(first_child), pending.end());
  }
}

std::optional<std::vector<WalkEntry>> list_directory_entries(const fs::path& directory) {
  return list_directory(directory, false);
}

std::optional<EntryKind> followed_kind(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (means_absent(errno)) return std::nullopt;
    throw error_for("cannot query", path, errno);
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
