// The project root, its ignore rules and the project file list.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <memory>
#include <mutex>
#include <new>

#include "brief/brief_forge.h"
#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/parallel.h"
#include "platform/paths.h"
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
  std::shared_ptr<const platform::DirectoryHandle> directory;
  std::string name;           // in `directory`
  std::string relative = {};  // its path in the list, kept only for the comment ignore list
  std::vector<std::string> comments = {};
  std::vector<std::string> definitions = {};
};

// The files the walk has found, taken by the reading threads while the walk goes on. The
// files keep their places, so a taken one stays valid while more are added.
class SourceQueue {
 public:
  // Files waiting beyond this many are read by the walking thread itself: each one holds
  // its directory open until it is read.
  static constexpr std::size_t kWindow = 256;

  void add(SourceFile source) {
    {
      const std::lock_guard lock(mutex_);
      if (closed_) return;
      files_.push_back(std::move(source));
    }
    ready_.notify_one();
  }

  bool full() {
    const std::lock_guard lock(mutex_);
    return files_.size() - taken_ >= kWindow;
  }

  // No more files come: the walk is over, or the reading stops and what is left is not
  // wanted.
  void close(bool keep_rest) {
    {
      const std::lock_guard lock(mutex_);
      closed_ = true;
      if (!keep_rest) taken_ = files_.size();
    }
    ready_.notify_all();
  }

  // The next file, waiting for the walk when `wait`; nullptr once all are taken and the
  // walk is over (or, without `wait`, when none is waiting).
  SourceFile* take(bool wait = true) {
    std::unique_lock lock(mutex_);
    if (wait) ready_.wait(lock, [&] { return taken_ < files_.size() || closed_; });
    return taken_ < files_.size() ? &files_[taken_++] : nullptr;
  }

  // All files, once the reading threads are done.
  std::deque<SourceFile>& files() { return files_; }

 private:
  std::mutex mutex_;
  std::condition_variable ready_;
  std::deque<SourceFile> files_;
  std::size_t taken_ = 0;
  bool closed_ = false;
};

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

// The first excerpts of the comments found in `text`, each cut to its first characters.
std::vector<std::string> comment_excerpts(std::string_view text, std::string_view language) {
  std::vector<remark_harvest::RemarkSpan> spans =
      RemarkHarvest::extract_comments_from_content(text, language);
  std::vector<std::string> excerpts;
  for (std::size_t i = 0; i < spans.size() && i < MAX_COMMENT_PREVIEWS; ++i) {
    excerpts.push_back(platform::cp_cut(spans[i].comment_text, COMMENT_PREVIEW_LENGTH));
  }
  return excerpts;
}

}  // namespace

bool is_default_ignored(std::string_view name) {
  return std::find(std::begin(default_ignores), std::end(default_ignores), name) !=
         std::end(default_ignores);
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
  std::vector<FileInfo> files;
  SourceQueue sources;
  // The comment ignore list applies to paths below the working directory; with no list
  // (the usual case) no path needs building for it.
  const bool checks_ignored = !remark_harvest.gitignore_patterns().empty();

  // Comments and definitions of one file, when its suffix has a language; false when memory
  // ran out on the way. A file that cannot be read (vanished, unreadable, too large) is
  // listed with its path alone.
  const auto describe = [&](SourceFile& source) {
    try {
      const std::optional<std::string_view> language = RemarkHarvest::get_language(source.name);
      if (!language) return true;
      const std::string text = platform::read_text_lossy_moved(platform::read_file_at(
          source.directory->fd(), source.name.c_str(), source.name, MAX_FILE_SIZE));
      std::vector<std::string> comments;
      if (!checks_ignored || !remark_harvest.is_ignored(current_dir / source.relative)) {
        comments = comment_excerpts(text, *language);
      }
      std::vector<std::string> definitions =
          definitions_in_text(text, platform::to_lower(platform::name_suffix(source.name)));
      source.comments = std::move(comments);
      source.definitions = std::move(definitions);
    } catch (const platform::FileError&) {
    } catch (const std::bad_alloc&) {
      return false;
    }
    return true;
  };
  std::mutex starved_mutex;
  std::vector<SourceFile*> starved;
  // Reads the next waiting file, if any; false when none was waiting.
  const auto read_next = [&](bool wait) {
    SourceFile* source = sources.take(wait);
    if (source == nullptr) return false;
    if (describe(*source)) {
      source->directory.reset();
    } else {
      const std::lock_guard lock(starved_mutex);
      starved.push_back(source);
    }
    return true;
  };

  // A directory that cannot be listed, for whatever reason, is left out with what lies
  // below it; the list goes on without it. Files are opened relative to their directory,
  // so no full path is built for any of them.
  const auto walk = [&] {
    platform::walk_open_tree(
        current_dir,
        [&](const platform::OpenDirectory& directory, std::vector<WalkEntry>& entries) {
          platform::throw_if_interrupted();
          const int directory_fd = directory.handle->fd();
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
            if (entry.kind != EntryKind::kOther) {
              // A walk far ahead of the readers reads some files itself.
              while (sources.full() && read_next(false)) continue;
              sources.add({files.size(), directory.handle, std::move(entry.name),
                           checks_ignored ? rel_path : std::string()});
            }
            files.push_back({std::move(rel_path), {}, {}});
          }
        },
        platform::UnlistableDirectory::kSkipAll);
  };

  // Reading and matching dominate on a large project and each file is independent: the
  // files go to the reading threads as the walk finds them, and the thread that walks
  // reads too once it is done. Each thread holds one file at a time; a file that finds no
  // memory beside the others is tried again alone afterwards, and failing then too, it
  // keeps its path alone.
  const std::size_t threads = platform::default_thread_count();
  platform::parallel_for(
      threads,
      [&](std::size_t i) {
        try {
          if (i == 0) {
            walk();
            sources.close(true);
          }
          while (!platform::interrupt_pending()) {
            if (!read_next(true)) return;
          }
        } catch (...) {
          sources.close(false);
          throw;
        }
        sources.close(false);  // Ctrl-C: the others stop too
      },
      threads);
  std::sort(starved.begin(), starved.end(),
            [](const SourceFile* a, const SourceFile* b) { return a->index < b->index; });
  for (SourceFile* source : starved) describe(*source);

  for (SourceFile& source : sources.files()) {
    FileInfo& info = files[source.index];
    info.comments = std::move(source.comments);
    info.definitions = std::move(source.definitions);
  }
  std::sort(files.begin(), files.end(),
            [](const FileInfo& a, const FileInfo& b) { return a.path < b.path; });
  return files;
}

bool BriefForge::_prunes_directory(std::string_view name, std::string_view rel_path) const {
  return is_default_ignored(name) || (gitignore_spec && gitignore_spec->is_excluded(rel_path));
}

bool BriefForge::_excludes_file(std::string_view rel_path) const {
  return gitignore_spec && gitignore_spec->is_excluded(rel_path);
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
