// Top-down directory walk: each directory's entries in the order the file system lists
// them (nothing sorted), then its subdirectories, depth first. Links to directories are
// reported but never entered, so the walk cannot loop.
#pragma once

#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace zerv::platform {

// The kind of an entry itself: a symbolic link is kSymlink whatever it points to.
enum class EntryKind { kRegular, kDirectory, kSymlink, kOther };

struct WalkEntry {
  std::string name;
  EntryKind kind = EntryKind::kOther;
  // For a directory: whether the walk goes into it. The visitor may clear it to prune.
  bool enter = true;
};

// Called once for every visited directory, root first, with its path (the root joined
// with the names below it) and its entries in listing order.
using DirectoryVisitor =
    std::function<void(const fs::path& directory, std::vector<WalkEntry>& entries)>;

// What the walk does with a directory it cannot list.
enum class UnlistableDirectory {
  kSkipDenied,  // skip one that may not be read (permission) or that vanished or changed
                // kind since it was listed; any other failure throws
  kSkipAll,     // skip it whatever the reason (it vanished, an input error, ...); an entry
                // whose kind cannot be told is reported as kOther
};

// Walks the tree below `root`. A root that does not exist or is not a directory gives no
// visit. A directory that cannot be listed is skipped with everything below it, or throws
// FileError, as `unlistable` says.
void walk_tree(const fs::path& root, const DirectoryVisitor& visit,
               UnlistableDirectory unlistable = UnlistableDirectory::kSkipDenied);

// An open directory: names in it can be opened with openat(fd(), name) for as long as a
// copy of the handle lives, from any thread, whatever its path length.
class DirectoryHandle {
 public:
  explicit DirectoryHandle(int fd) : fd_(fd) {}
  ~DirectoryHandle();
  DirectoryHandle(const DirectoryHandle&) = delete;
  DirectoryHandle& operator=(const DirectoryHandle&) = delete;
  int fd() const { return fd_; }

 private:
  int fd_;
};

// One directory of walk_open_tree: its path relative to the root as plain text ("" for the
// root itself, "a/b" below it) and its open handle.
struct OpenDirectory {
  std::string relative;
  std::shared_ptr<const DirectoryHandle> handle;
};

using OpenDirectoryVisitor =
    std::function<void(const OpenDirectory& directory, std::vector<WalkEntry>& entries)>;

// The walk of walk_tree, in the same order and with the same failures, for callers that
// open the files they meet: each directory comes with an open handle instead of a joined
// path, and subdirectories are opened relative to their parent (or, deeper than a few
// dozen levels below the last one held, to the root).
// With `too_deep`, a directory whose path is too long for the system to name is skipped
// with everything below it and reported there (its relative text), whatever `unlistable`
// says.
void walk_open_tree(const fs::path& root, const OpenDirectoryVisitor& visit,
                    UnlistableDirectory unlistable = UnlistableDirectory::kSkipDenied,
                    const std::function<void(const std::string& relative)>& too_deep = {});

// Test seam: when set, called with the relative text of each directory of walk_open_tree
// once its visitor is done and before its subdirectories are opened, so that a test can
// change the tree between a listing and the walk's next step.
void set_after_listing_hook(std::function<void(const std::string& relative)> hook);

// The entries of the directory `name` of the open directory `directory_fd` in listing order
// ("." and ".." left out), or nothing when it may not be read (permission) or is gone; any other
// failure throws FileError. `shown` names it in messages; `handle` receives a handle on the
// listed directory, for looking at its entries without building their paths.
std::optional<std::vector<WalkEntry>> list_directory_entries_at(
    int directory_fd, const char* name, std::string_view shown,
    std::unique_ptr<DirectoryHandle>& handle);

// The kind of what `path` names after following symbolic links, or nothing when it does
// not exist (a dangling link, a link loop). Other failures to query it throw FileError.
std::optional<EntryKind> followed_kind(const fs::path& path);
// followed_kind for the entry `name` of the open directory `directory_fd`; `shown` names it
// in messages.
std::optional<EntryKind> followed_kind_at(int directory_fd, const char* name,
                                          std::string_view shown);

// True when `entry` of `directory` is a regular file once links are followed.
bool is_regular_file_entry(const fs::path& directory, const WalkEntry& entry);

}  // namespace zerv::platform
