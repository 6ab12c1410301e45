// Reading the files the AI chose. The AI names the paths, so only files of the project file
// list that are regular files inside the project once every link is resolved are read, and
// through their resolved path: secrets, ignored and outside files are never sent.
#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>

#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>

#include "brief/brief_forge.h"
#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace zerv::brief_forge {
namespace {

using lingua::t;
using platform::print;

bool means_absent(int err) { return err == ENOENT || err == ENOTDIR || err == ELOOP; }

platform::FileError file_error(const std::string& what, const fs::path& path, int err) {
  return platform::FileError(what + " " + path.string() + ": " + std::strerror(err));
}

// `path` with every link and "." or ".." resolved, or nothing when it names nothing.
std::optional<fs::path> resolved(const fs::path& path) {
  const std::unique_ptr<char, decltype(&::free)> real(::realpath(path.c_str(), nullptr), ::free);
  if (real) return fs::path(real.get());
  if (means_absent(errno)) return std::nullopt;
  throw file_error("cannot resolve", path, errno);
}

// True when `path` is a regular file; false when it names nothing or something else.
bool is_regular(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0) return S_ISREG(st.st_mode);
  if (means_absent(errno)) return false;
  throw file_error("cannot query", path, errno);
}

// What an entry of the AI's choice names.
struct Chosen {
  std::optional<fs::path> file;  // the resolved file to read
  bool unlisted = false;         // a file inside the project that the file list leaves out
};

Chosen choose_file(const BriefForge& forge, const fs::path& resolved_root,
                   const std::string& entry) {
  if (entry.find('\0') != std::string::npos) return {};
  // The entry's place in the project in the list's form: "./a.py", "sub/../a.py" and the
  // absolute path of a.py all stand for a.py, which is the file read.
  const fs::path normal = (forge.current_dir / entry).lexically_normal();
  if (!normal.has_filename()) return {};  // "a.py/" names no file
  const std::optional<std::string> rel = platform::relative_path_text(normal, forge.current_dir);
  if (!rel || *rel == ".") return {};
  const std::optional<fs::path> target = resolved(forge.current_dir / *rel);
  if (!target) return {};
  const std::optional<std::string> inside = platform::relative_path_text(*target, resolved_root);
  if (!inside || *inside == ".") return {};
  if (!is_regular(*target)) return {};
  if (!forge._lists_file(*rel)) return {std::nullopt, true};
  return {target};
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
  const fs::path resolved_root = resolved(current_dir).value_or(current_dir);
  for (std::size_t i = 0; i < count; ++i) {
    const Json& item = file_paths[i];
    if (!item.is_string()) {
      throw std::invalid_argument("a file path must be text, not " + std::string(item.type_name()) +
                                  " " + item.dump());
    }
    const std::string& entry = item.get_ref<const std::string&>();
    const Chosen chosen = choose_file(*this, resolved_root, entry);
    if (chosen.unlisted) {
      print(t("brief_forge_read_file_error", entry, "not in the project file list"));
      continue;
    }
    if (!chosen.file) continue;
    std::string description;
    try {
      const std::string bytes = platform::read_file(*chosen.file, MAX_FILE_SIZE);
      if (std::optional<std::string> text = platform::read_text_strict(bytes)) {
        store(contents, entry, std::move(*text));
        continue;
      }
      description = platform::utf8_error(bytes).value_or("invalid UTF-8");
    } catch (const platform::FileError& error) {
      description = error.what();
    } catch (const std::bad_alloc&) {
      description = "cannot read " + chosen.file->string() + ": not enough memory";
    }
    print(t("brief_forge_read_file_error", entry, description));
    store(contents, entry, "# " + t("read_failed") + ": " + description);
  }
  return contents;
}

}  // namespace zerv::brief_forge
