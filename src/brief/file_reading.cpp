// Reading the files the AI chose. The AI names the paths, so only files of the project file
// list that are regular files inside the project once every link is resolved are read, a
// link only when its target is itself such a file, and each through the descriptor opened
// when it was checked: secrets, ignored and outside files are never sent.
#include <errno.h>

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "brief/brief_forge.h"
#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/json.h"
#include "platform/paths.h"
#include "platform/project_paths.h"
#include "platform/text.h"

namespace zerv::brief_forge {
namespace {

using lingua::t;
using platform::print;

// What an entry of the AI's choice names.
struct Chosen {
  std::optional<platform::ResolvedPath> file;  // the file to read
  bool unlisted = false;  // a file inside the project that the file list leaves out
};

Chosen choose_file(const BriefForge& forge, const platform::ProjectRoot& root,
                   const std::string& entry) {
  if (entry.find('\0') != std::string::npos) return {};
  // The entry's place in the project in the list's form: "./a.py", "sub/../a.py" and the
  // absolute path of a.py all stand for a.py, which is the file read.
  const fs::path normal = (forge.current_dir / entry).lexically_normal();
  if (!normal.has_filename()) return {};  // "a.py/" names no file
  const std::optional<std::string> rel = platform::relative_path_text(normal, forge.current_dir);
  if (!rel || *rel == ".") return {};
  std::optional<platform::ResolvedPath> target = platform::resolve_in_project(root, *rel);
  if (!target || !S_ISREG(target->status.st_mode)) return {};
  if (!forge._lists_file(*rel)) return {std::nullopt, true};
  // A link is read only when its target would be read itself.
  if (target->through_link && !forge._lists_file(target->real_path)) return {};
  return {std::move(target)};
}

void store(FileContents& contents, const std::string& key, std::string value) {
  for (auto& [path, text] : contents) {
    if (path == key) {
      text = std::move(value);
      return;
    }
  }
  contents.emplace_back(key, std::move(value));
}

}  // namespace

FileContents BriefForge::_read_files_content(const std::vector<Json>& file_paths) const {
  FileContents contents;
  std::size_t count = file_paths.size();
  if (count > MAX_FILES_TO_READ) {
    print("\n\u26a0\ufe0f  " + t("warning") + " " + t("brief_forge_max_files_exceeded", count));
    print("\u2139\ufe0f  " + t("brief_forge_reading_limited", MAX_FILES_TO_READ));
    count = MAX_FILES_TO_READ;
  }
  const platform::ProjectRoot root = platform::open_project_root(current_dir);
  for (std::size_t i = 0; i < count; ++i) {
    const Json& item = file_paths[i];
    if (!item.is_string()) {
      const std::string shown = item.dump(-1, ' ', false, Json::error_handler_t::replace);
      throw std::invalid_argument("a file path must be text, not " + std::string(item.type_name()) +
                                  " " + platform::cp_cut(shown, platform::kMaxQuotedJson));
    }
    const std::string& entry = item.get_ref<const std::string&>();
    const Chosen chosen = choose_file(*this, root, entry);
    if (chosen.unlisted) {
      print(t("brief_forge_read_file_error", entry, "not in the project file list"));
      continue;
    }
    if (!chosen.file) continue;
    std::string description;
    // Messages name the file by its resolved absolute path.
    const std::string shown = (root.names.back() / chosen.file->real_path).string();
    try {
      const platform::Descriptor file = platform::open_resolved_file(*chosen.file);
      if (!file) throw platform::FileError("cannot open " + shown + ": " + std::strerror(errno));
      const std::string bytes = platform::read_open_file(file.get(), shown, MAX_FILE_SIZE);
      if (std::optional<std::string> text = platform::read_text_strict(bytes)) {
        store(contents, entry, std::move(*text));
        continue;
      }
      description = platform::utf8_error(bytes).value_or("invalid UTF-8");
    } catch (const platform::FileError& error) {
      description = error.what();
    } catch (const std::bad_alloc&) {
      description = "cannot read " + shown + ": not enough memory";
    }
    print(t("brief_forge_read_file_error", entry, description));
    store(contents, entry, "# " + t("read_failed") + ": " + description);
  }
  return contents;
}

}  // namespace zerv::brief_forge
