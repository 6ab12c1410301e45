// The project root, its ignore rules and the project file list.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <future>
#include <memory>
#include <mutex>
#include <new>

#include "brief/brief_forge.h"
#include "localisation/lingua.h"
#include "platform/ai_client.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/parallel.h"
#include "platform/paths.h"
#include "platform/project_paths.h"
#include "platform/text.h"
#include "platform/walk.h"

namespace zerv::brief_forge {
namespace {

using platform::EntryKind;
using platform::WalkEntry;

// A listed file that may be a source file: when its suffix belongs to a supported language,
// it is read once for both its comment excerpts and its definitions. The suffix is looked
// at by the workers, so the walk does no more than list.
struct SourceFile {
  std::size_t index;  // into the file list
  // The directory the file is opened from, and the length of that directory's path in the
  // file's (0 for the root): the rest of the path is what is opened from there.
  std::shared_ptr<const platform::DirectoryHandle> anchor;
  std::size_t anchor_length = 0;
  // For a link: its target's path from the root, with no link in it. A link counts as its
  // target, so it is read only when that target would be read itself.
  std::string target;
};

// Files are read relative to the root, through the handle of its first visit, except below
// kAnchorEvery levels under the last such starting point: there the directory's own handle
// is kept to start from, so that no path opened is longer than that. A deep tree would
// otherwise cost its depth for every file. At most kMaxAnchors handles are kept.
using detail::kAnchorEvery;
using detail::kMaxAnchors;

// Whether the walk lists `entry` among the subdirectories: a directory, or a link to one.
// `directory_fd` is the directory holding it (AT_FDCWD for a name that is a path).
bool lists_as_directory(int directory_fd, const WalkEntry& entry) {
  if (entry.kind == EntryKind::kDirectory) return true;
  if (entry.kind != EntryKind::kSymlink) return false;
  try {
    return platform::followed_kind_at(directory_fd, entry.name.c_str(), entry.name) ==
           EntryKind::kDirectory;
  } catch (const platform::FileError&) {
    return false;
  }
}

// The most a thread's read buffer keeps between files.
constexpr std::size_t kKeptReadBuffer = 8 << 20;

// The first excerpts of the comments found in `text`, each cut to its first characters.
std::vector<std::string> comment_excerpts(std::string_view text, std::string_view language) {
  std::vector<std::string> excerpts;
  for (std::string_view comment :
       RemarkHarvest::first_comments(text, language, MAX_COMMENT_PREVIEWS)) {
    excerpts.push_back(platform::cp_cut(comment, COMMENT_PREVIEW_LENGTH));
  }
  return excerpts;
}

}  // namespace

bool is_default_ignored(std::string_view name) {
  return std::find(std::begin(default_ignores), std::end(default_ignores), name) !=
         std::end(default_ignores);
}

bool is_kept_out(std::string_view name) {
  return is_default_ignored(name) || name == kOwnDirectory;
}

BriefForge::BriefForge() : current_dir(fs::current_path()), gitignore_spec(_load_gitignore()) {}

std::optional<platform::GitignoreMatcher> BriefForge::_load_gitignore() const {
  const fs::path path = current_dir / ".gitignore";
  // A dangling link counts as no file; any other failure to tell reaches the caller.
  if (!platform::followed_kind(path)) return std::nullopt;
  try {
    const std::string bytes = platform::read_file(path);
    const std::optional<std::string> text = platform::read_text_strict(bytes);
    if (!text) throw std::runtime_error(platform::utf8_error(bytes).value_or("invalid UTF-8"));
    std::vector<std::string> lines;
    for (std::string& line : platform::splitlines(*text)) {
      // Kept as read: the matcher decides what blanks around a pattern mean.
      const std::string_view trimmed = platform::strip_view(line);
      if (!trimmed.empty() && trimmed[0] != '#') lines.push_back(std::move(line));
    }
    return platform::GitignoreMatcher(lines);
  } catch (const std::exception& error) {
    platform::print(lingua::t("brief_forge_gitignore_load_error", error.what()));
    return std::nullopt;
  }
}

std::vector<FileInfo> BriefForge::_get_file_list() const {
  // The list is always sent to the AI service next. Loading and starting the HTTP library
  // takes about as long as listing a small project, so it is done on the side meanwhile;
  // the wait for it at the end is rarely felt.
  const std::future<bool> http_client = std::async(std::launch::async, [] {
    platform::block_interrupt_in_this_thread();
    return platform::http_client_available();
  });
  std::vector<FileInfo> files;
  std::vector<SourceFile> sources;
  std::shared_ptr<const platform::DirectoryHandle> root;
  // The starting points on the way to the directory being listed: path, depth and handle.
  struct Anchor {
    std::string relative;
    std::size_t depth;
    std::shared_ptr<const platform::DirectoryHandle> handle;
  };
  std::vector<Anchor> anchors;
  std::size_t anchors_made = 0;
  std::optional<platform::ProjectRoot> project_root;
  // The target of the link `rel_path` when it is a file the list would read itself.
  const auto readable_link_target = [&](const std::string& rel_path) -> std::optional<std::string> {
    try {
      if (!project_root) project_root = platform::open_project_root(current_dir);
    } catch (const platform::FileError&) {
      return std::nullopt;
    }
    std::optional<platform::ResolvedPath> target =
        platform::resolve_in_project(*project_root, rel_path);
    if (!target || !S_ISREG(target->status.st_mode) || !_lists_file(target->real_path)) {
      return std::nullopt;
    }
    return std::move(target->real_path);
  };

  // A directory that cannot be listed, for whatever reason, is left out with what lies
  // below it; the list goes on without it.
  platform::walk_open_tree(
      current_dir,
      [&](const platform::OpenDirectory& directory, std::vector<WalkEntry>& entries) {
        platform::throw_if_interrupted();
        const int directory_fd = directory.handle->fd();
        const std::string& here = directory.relative;
        if (here.empty()) root = directory.handle;
        while (!anchors.empty() && !platform::is_below(anchors.back().relative, here)) {
          anchors.pop_back();
        }
        const std::size_t depth =
            here.empty() ? 0
                         : 1 + static_cast<std::size_t>(std::count(here.begin(), here.end(), '/'));
        if (depth >= (anchors.empty() ? 0 : anchors.back().depth) + kAnchorEvery &&
            anchors_made < kMaxAnchors) {
          anchors.push_back({here, depth, directory.handle});
          ++anchors_made;
        }
        for (WalkEntry& entry : entries) {
          if (lists_as_directory(directory_fd, entry)) {
            // Links to directories are never entered; real ones are pruned here.
            if (entry.kind == EntryKind::kDirectory &&
                _prunes_directory(entry.name,
                                  platform::relative_child(directory.relative, entry.name))) {
              entry.enter = false;
            }
            continue;
          }
          std::string rel_path = platform::relative_child(directory.relative, entry.name);
          if (_excludes_file(rel_path)) continue;
          // Pipes, sockets and devices are listed but never opened: opening a pipe can wait.
          if (entry.kind == EntryKind::kSymlink) {
            if (std::optional<std::string> target = readable_link_target(rel_path)) {
              sources.push_back({files.size(), nullptr, 0, std::move(*target)});
            }
          } else if (entry.kind != EntryKind::kOther) {
            if (anchors.empty()) {
              sources.push_back({files.size(), nullptr, 0});
            } else {
              sources.push_back(
                  {files.size(), anchors.back().handle, anchors.back().relative.size() + 1});
            }
          }
          files.push_back({std::move(rel_path), {}, {}});
        }
      },
      platform::UnlistableDirectory::kSkipAll);

  // The comment ignore list applies to paths below the working directory; with no list
  // (the usual case) no path needs building for it.
  const bool checks_ignored = !remark_harvest.gitignore_patterns().empty();

  // Comments and definitions of one file, when its suffix has a language; false when memory
  // ran out on the way. A file that cannot be read (vanished, unreadable, too large) is
  // listed with its path alone.
  const auto describe = [&](const SourceFile& source) {
    try {
      const std::string& path = files[source.index].path;
      const std::string_view name = std::string_view(path).substr(path.rfind('/') + 1);
      const std::optional<std::string_view> language = RemarkHarvest::get_language(name);
      if (!language) return true;
      // Each thread reads into a buffer of its own, kept from file to file unless large.
      thread_local platform::ReadBuffer buffer;
      struct Shrink {
        platform::ReadBuffer& buffer;
        ~Shrink() { buffer.shrink(kKeptReadBuffer); }
      } shrink{buffer};
      // Opened without following a link: one put in a file's place since the walk, or on
      // the way to a link's target, leaves the file with its path alone.
      const int from = source.anchor ? source.anchor->fd() : root->fd();
      const char* opened =
          source.target.empty() ? path.c_str() + source.anchor_length : source.target.c_str();
      const platform::Descriptor file =
          platform::open_without_links(from, opened, O_RDONLY | O_NONBLOCK);
      if (!file) return true;
      const std::string_view bytes = buffer.read_from(file.get(), path, MAX_FILE_SIZE);
      const std::string_view text = platform::read_text_lossy_in_place(buffer.data(), bytes.size());
      std::vector<std::string> comments;
      if (!checks_ignored || !remark_harvest.is_ignored(current_dir / path)) {
        comments = comment_excerpts(text, *language);
      }
      std::vector<std::string> definitions =
          definitions_in_text(text, platform::to_lower(platform::name_suffix(name)));
      FileInfo& info = files[source.index];
      info.comments = std::move(comments);
      info.definitions = std::move(definitions);
    } catch (const platform::FileError&) {
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  };

  // Reading and matching dominate on a large project and each file is independent. Each
  // thread holds one file at a time; a file that finds no memory beside the others is
  // tried again alone afterwards, and failing then too, it keeps its path alone.
  constexpr std::size_t kFilesPerThread = 64;
  std::mutex starved_mutex;
  std::vector<std::size_t> starved;
  platform::parallel_for(
      sources.size(),
      [&](std::size_t i) {
        if (describe(sources[i])) return;
        const std::lock_guard lock(starved_mutex);
        starved.push_back(i);
      },
      sources.size() < kFilesPerThread ? 1 : 0);
  std::sort(starved.begin(), starved.end());
  for (const std::size_t i : starved) describe(sources[i]);

  std::sort(files.begin(), files.end(),
            [](const FileInfo& a, const FileInfo& b) { return a.path < b.path; });
  return files;
}

bool BriefForge::_prunes_directory(std::string_view name, std::string_view rel_path) const {
  return is_kept_out(name) || (gitignore_spec && gitignore_spec->is_excluded(rel_path));
}

bool BriefForge::_excludes_file(std::string_view rel_path) const {
  return gitignore_spec && gitignore_spec->is_excluded(rel_path);
}

bool BriefForge::_shows_directory(std::string_view rel_path) const {
  if (rel_path.empty()) return true;  // the root
  std::string rel;
  for (std::size_t start = 0; start <= rel_path.size();) {
    std::size_t slash = rel_path.find('/', start);
    if (slash == std::string_view::npos) slash = rel_path.size();
    const std::string_view name = rel_path.substr(start, slash - start);
    rel = platform::relative_child(rel, name);
    if (_prunes_directory(name, rel)) return false;
    start = slash + 1;
  }
  return true;
}

bool BriefForge::_lists_file(std::string_view rel_path) const {
  const auto listable = [](const fs::path& dir) { return ::access(dir.c_str(), R_OK | X_OK) == 0; };
  if (!listable(current_dir)) return false;
  std::string rel;
  for (std::size_t start = 0;;) {
    const std::size_t slash = rel_path.find('/', start);
    const std::string_view name = rel_path.substr(start, slash - start);
    if (name.empty() || name == "." || name == "..") return false;
    rel = platform::relative_child(rel, name);
    const fs::path path = current_dir / rel;
    struct stat st {};
    if (::lstat(path.c_str(), &st) != 0) return false;
    if (slash == std::string_view::npos) {
      if (S_ISDIR(st.st_mode)) return false;
      if (S_ISLNK(st.st_mode) && lists_as_directory(AT_FDCWD, {path.native(), EntryKind::kSymlink}))
        return false;
      return !_excludes_file(rel);
    }
    // The walk enters only real directories that it can list and does not prune.
    if (!S_ISDIR(st.st_mode) || _prunes_directory(name, rel) || !listable(path)) return false;
    start = slash + 1;
  }
}

}  // namespace zerv::brief_forge
