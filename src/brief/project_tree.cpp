// The project tree: the root's directory hierarchy drawn with box-drawing connectors,
// directories first at every level. The contents of each real directory are drawn once: a
// link to a directory inside the project shows them where it is met first, unless the
// directory was drawn already; any further link to it, a link leading out of the project,
// and a link into a directory that the listing never enters (a .zerv, an ignored one), is
// drawn as a directory line alone. The drawing is then no larger than the project itself.
#include <errno.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <set>
#include <utility>

#include "brief/brief_forge.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/paths.h"
#include "platform/project_paths.h"
#include "platform/walk.h"

namespace zerv::brief_forge {
namespace {

using detail::kAnchorEvery;
using detail::kMaxAnchors;

constexpr std::string_view kLastBranch = "\u2514\u2500\u2500 ";
constexpr std::string_view kBranch = "\u251c\u2500\u2500 ";
constexpr std::string_view kLastIndent = "    ";
constexpr std::string_view kIndent = "\u2502   ";

// The device and inode of a directory: what tells a link back up the tree.
using DirectoryId = std::pair<dev_t, ino_t>;

// A permission failure ends the drawing of one directory, silently.
struct PermissionDenied {};

struct TreeEntry {
  std::string name;
  bool is_directory = false;
  DirectoryId id{};
  bool is_link = false;
};

// What the entry `name` of the open directory `directory_fd` is once links are followed. A
// missing target or a link loop is no directory.
TreeEntry inspect(int directory_fd, std::string name) {
  TreeEntry entry{std::move(name)};
  struct stat st {};
  if (::fstatat(directory_fd, entry.name.c_str(), &st, 0) == 0) {
    entry.is_directory = S_ISDIR(st.st_mode);
    entry.id = {st.st_dev, st.st_ino};
    return entry;
  }
  const int err = errno;
  if (err == EACCES || err == EPERM) throw PermissionDenied{};
  if (err == ENOENT || err == ENOTDIR || err == ELOOP) return entry;
  throw platform::FileError("cannot query " + entry.name + ": " + std::strerror(err));
}

class TreeDrawer {
 public:
  TreeDrawer(const BriefForge& forge, std::string& out)
      : forge_(forge), root_(forge.current_dir), out_(out) {}

  // Where directories are opened from: the root, or a directory above the one drawn whose
  // handle is held, `length` bytes of the path in (0 for the root), `depth` levels down.
  struct Anchor {
    int fd;
    std::size_t length;
    std::size_t depth;
  };

  // Draws the entries of the directory `rel` below the root ("" for the root), `depth`
  // levels down, and everything below them. `real` is that directory's own path, with no
  // link in it: what the ignore rules are asked about. `drawn` holds the directories whose
  // contents are drawn (or being drawn) and the root's own ancestors; `expected` is the
  // directory that `rel` must still be when it is listed.
  void add_tree_items(std::set<DirectoryId>& drawn, DirectoryId expected) {
    add_tree_items("", "", "", drawn, expected, {root_fd(), 0, 0}, 0);
  }

  void add_tree_items(const std::string& rel, const std::string& real, const std::string& prefix,
                      std::set<DirectoryId>& drawn, DirectoryId expected, Anchor from,
                      std::size_t depth) {
    platform::throw_if_interrupted();
    std::vector<TreeEntry> entries;
    // A directory that cannot be listed, for whatever reason (access, a name too long, a
    // directory that vanished), is drawn with nothing beneath it. Each one is opened
    // relative to its anchor and its entries are looked at through its handle, which is
    // closed before the subdirectories are drawn unless it becomes their anchor: every
    // kAnchorEvery levels, a few dozen at most, so that a deep tree neither holds many
    // descriptors nor has every path resolved from the root.
    // A path the system would refuse from the root is drawn empty, as it always was.
    if (rel.size() >= PATH_MAX) return;
    std::unique_ptr<platform::DirectoryHandle> handle;
    try {
      const auto listed = platform::list_directory_entries_at(
          from.fd, rel.empty() ? "." : rel.c_str() + from.length, rel, handle);
      if (!listed) return;
      // What was listed is what was checked: a directory swapped meanwhile shows nothing.
      struct stat st {};
      if (::fstat(handle->fd(), &st) != 0 || DirectoryId{st.st_dev, st.st_ino} != expected) {
        return;
      }
      entries.reserve(listed->size());
      for (const platform::WalkEntry& item : *listed) {
        // Only what may be a directory needs a look; the first entry is looked at in any
        // case, as it tells whether the directory may be searched at all.
        if (item.kind == platform::EntryKind::kRegular && !entries.empty()) {
          entries.push_back({item.name});
        } else {
          entries.push_back(inspect(handle->fd(), item.name));
          entries.back().is_link = item.kind == platform::EntryKind::kSymlink;
        }
      }
    } catch (const PermissionDenied&) {
      return;
    } catch (const platform::FileError&) {
      return;
    }
    if (depth >= from.depth + kAnchorEvery && anchors_held_ < kMaxAnchors) {
      from = {handle->fd(), rel.size() + 1, depth};
      ++anchors_held_;
    } else {
      handle.reset();
    }
    // Given back when this directory is done, whichever way that is.
    struct Release {
      bool held;
      std::size_t& count;
      ~Release() {
        if (held) --count;
      }
    } release{handle != nullptr, anchors_held_};
    // Entries of a kept-out name go, whatever their kind; so does what the ignore rules
    // leave out, asked by the entry's own path, and by its path through the link (if any)
    // that led here.
    std::erase_if(entries, [&](const TreeEntry& entry) {
      return forge_._prunes_directory(entry.name, platform::relative_child(real, entry.name)) ||
             (rel != real && forge_._excludes_file(platform::relative_child(rel, entry.name)));
    });
    std::sort(entries.begin(), entries.end(), [](const TreeEntry& a, const TreeEntry& b) {
      if (a.is_directory != b.is_directory) return a.is_directory;
      return a.name < b.name;
    });
    for (std::size_t i = 0; i < entries.size(); ++i) {
      const TreeEntry& entry = entries[i];
      const bool is_last = i + 1 == entries.size();
      out_ += '\n';
      out_ += prefix;
      out_ += is_last ? kLastBranch : kBranch;
      out_ += entry.name;
      if (!entry.is_directory) continue;
      out_ += '/';
      const std::string child = platform::relative_child(rel, entry.name);
      DirectoryId id = entry.id;
      std::string real_child = platform::relative_child(real, entry.name);
      if (entry.is_link) {
        std::optional<platform::ResolvedPath> target = directory_inside(child);
        // A link leading out of the project, or to what the AI may not see, is its line alone.
        if (!target || !forge_._shows_directory(target->real_path)) continue;
        id = {target->status.st_dev, target->status.st_ino};
        real_child = std::move(target->real_path);
      }
      // A directory drawn already (a link back up the tree, a second link to the same
      // directory) is drawn as its line alone.
      if (!drawn.insert(id).second) continue;
      add_tree_items(child, real_child, prefix + std::string(is_last ? kLastIndent : kIndent),
                     drawn, id, from, depth + 1);
    }
  }

 private:
  // The directory that the link `rel` leads to, when it lies inside the project.
  std::optional<platform::ResolvedPath> directory_inside(const std::string& rel) {
    try {
      if (!project_root_) project_root_ = platform::open_project_root(root_);
    } catch (const platform::FileError&) {
      return std::nullopt;
    }
    std::optional<platform::ResolvedPath> target =
        platform::resolve_in_project(*project_root_, rel);
    if (!target || !S_ISDIR(target->status.st_mode)) return std::nullopt;
    return target;
  }

  int root_fd() {
    if (!root_handle_) {
      const int fd = ::open(root_.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC);
      if (fd < 0) {
        throw platform::FileError("cannot list " + root_.string() + ": " + std::strerror(errno));
      }
      root_handle_ = std::make_unique<platform::DirectoryHandle>(fd);
    }
    return root_handle_->fd();
  }

  const BriefForge& forge_;
  const fs::path& root_;
  std::string& out_;
  std::unique_ptr<platform::DirectoryHandle> root_handle_;
  std::optional<platform::ProjectRoot> project_root_;
  std::size_t anchors_held_ = 0;
};

}  // namespace

std::string BriefForge::_generate_project_tree() const {
  std::string out = platform::file_name_of(current_dir) + "/";
  // The root and its own ancestors count as drawn: a link to one is never entered.
  std::set<DirectoryId> drawn;
  DirectoryId root{};
  for (fs::path dir = current_dir;; dir = dir.parent_path()) {
    struct stat st {};
    if (::stat(dir.c_str(), &st) == 0) {
      drawn.insert({st.st_dev, st.st_ino});
      if (dir == current_dir) root = {st.st_dev, st.st_ino};
    }
    if (dir == dir.parent_path()) break;
  }
  TreeDrawer(*this, out).add_tree_items(drawn, root);
  return out;
}

}  // namespace zerv::brief_forge
