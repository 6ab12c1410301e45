// The project root, its ignore rules and the project file list.
#include <algorithm>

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

// A listed file whose suffix belongs to a supported language: read once for both its
// comment excerpts and its definitions.
struct SourceFile {
  std::size_t index;  // into the file list
  fs::path full_path;
  std::string_view language;
  std::string suffix;  // lower case
};

// Whether the walk lists `entry` among the subdirectories: a directory, or a link to one.
bool lists_as_directory(const fs::path& directory, const WalkEntry& entry) {
  if (entry.kind == EntryKind::kDirectory) return true;
  if (entry.kind != EntryKind::kSymlink) return false;
  try {
    return platform::followed_kind(directory / entry.name) == EntryKind::kDirectory;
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
  std::vector<SourceFile> sources;
  const std::string& root = current_dir.native();
  const std::size_t rel_start = root.size() + (root.ends_with('/') ? 0 : 1);

  // A directory that cannot be listed, for whatever reason, is left out with what lies
  // below it; the list goes on without it.
  platform::walk_tree(
      current_dir,
      [&](const fs::path& directory, std::vector<WalkEntry>& entries) {
        platform::throw_if_interrupted();
        const std::string rel_root =
            directory.native().size() > root.size() ? directory.native().substr(rel_start) : "";
        for (WalkEntry& entry : entries) {
          if (lists_as_directory(directory, entry)) {
            // Links to directories are never entered; real ones are pruned here.
            if (entry.kind == EntryKind::kDirectory &&
                (is_default_ignored(entry.name) ||
                 (gitignore_spec &&
                  gitignore_spec->is_excluded(platform::relative_child(rel_root, entry.name))))) {
              entry.enter = false;
            }
            continue;
          }
          std::string rel_path = platform::relative_child(rel_root, entry.name);
          if (gitignore_spec && gitignore_spec->is_excluded(rel_path)) continue;
          const std::optional<std::string_view> language = RemarkHarvest::get_language(entry.name);
          // Pipes, sockets and devices are listed but never opened: opening a pipe can wait.
          if (language && entry.kind != EntryKind::kOther) {
            sources.push_back({files.size(), directory / entry.name, *language,
                               platform::to_lower(platform::name_suffix(entry.name))});
          }
          files.push_back({std::move(rel_path), {}, {}});
        }
      },
      platform::UnlistableDirectory::kSkipAll);

  // Reading and matching dominate on a large project and each file is independent.
  constexpr std::size_t kFilesPerThread = 64;
  platform::parallel_for(
      sources.size(),
      [&](std::size_t i) {
        const SourceFile& source = sources[i];
        std::string text;
        try {
          text = platform::read_text_lossy_moved(platform::read_file(source.full_path));
        } catch (const platform::FileError&) {
          return;  // vanished or unreadable: listed with its path alone
        }
        FileInfo& info = files[source.index];
        if (!remark_harvest.is_ignored(source.full_path)) {
          info.comments = comment_excerpts(text, source.language);
        }
        info.definitions = definitions_in_text(text, source.suffix);
      },
      sources.size() < kFilesPerThread ? 1 : 0);

  std::sort(files.begin(), files.end(),
            [](const FileInfo& a, const FileInfo& b) { return a.path < b.path; });
  return files;
}

}  // namespace zerv::brief_forge
