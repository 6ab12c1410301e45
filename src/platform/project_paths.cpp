#include "platform/project_paths.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>
#include <deque>
#include <memory>

#include "platform/paths.h"

namespace zerv::platform {
namespace {

// As many links as the system itself follows on one path.
constexpr int kMaxLinks = 40;

void push_front_components(std::deque<std::string>& pending, std::string_view path) {
  std::vector<std::string> names;
  for (std::size_t start = 0; start <= path.size();) {
    std::size_t slash = path.find('/', start);
    if (slash == std::string_view::npos) slash = path.size();
    if (slash > start) names.emplace_back(path.substr(start, slash - start));
    start = slash + 1;
  }
  pending.insert(pending.begin(), names.begin(), names.end());
}

std::string joined(const std::vector<std::string>& names) {
  std::string out;
  for (const std::string& name : names) out = relative_child(out, name);
  return out;
}

// The target of the link open as `link` (an O_PATH descriptor), or nothing.
std::optional<std::string> link_target(int link) {
  std::string target(PATH_MAX, '\0');
  const ssize_t n = ::readlinkat(link, "", target.data(), target.size());
  if (n <= 0 || static_cast<std::size_t>(n) >= target.size()) return std::nullopt;
  target.resize(static_cast<std::size_t>(n));
  return target;
}

Descriptor reopen_directory(const ProjectRoot& root, const std::string& rel) {
  return open_without_links(root.fd.get(), rel.empty() ? "." : rel.c_str(), O_PATH | O_DIRECTORY);
}

}  // namespace

ProjectRoot open_project_root(const fs::path& root) {
  ProjectRoot project{Descriptor(::open(root.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), {root}};
  if (!project.fd) {
    throw FileError("cannot open " + root.string() + ": " + std::strerror(errno));
  }
  const std::unique_ptr<char, decltype(&::free)> real(::realpath(root.c_str(), nullptr), ::free);
  if (real && fs::path(real.get()) != root) project.names.emplace_back(real.get());
  return project;
}

std::optional<ResolvedPath> resolve_in_project(const ProjectRoot& root, std::string_view rel_path) {
  std::deque<std::string> pending;
  push_front_components(pending, rel_path);
  std::vector<std::string> directories;  // the real directories from the root to `here`
  Descriptor here = reopen_directory(root, "");
  if (!here) return std::nullopt;
  bool through_link = false;
  int links = 0;
  while (!pending.empty()) {
    const std::string name = std::move(pending.front());
    pending.pop_front();
    if (name == ".") continue;
    if (name == "..") {
      if (directories.empty()) return std::nullopt;  // above the root
      directories.pop_back();
      here = reopen_directory(root, joined(directories));
      if (!here) return std::nullopt;
      continue;
    }
    Descriptor item(::openat(here.get(), name.c_str(), O_PATH | O_NOFOLLOW | O_CLOEXEC));
    struct stat status {};
    if (!item || ::fstat(item.get(), &status) != 0) return std::nullopt;
    if (S_ISLNK(status.st_mode)) {
      // What the link says is resolved by the same rules, from the directory holding it.
      const std::optional<std::string> target = link_target(item.get());
      if (!target || ++links > kMaxLinks) return std::nullopt;
      through_link = true;
      if (target->front() == '/') {
        std::optional<std::string> inside;
        for (const fs::path& root_name : root.names) {
          inside = relative_path_text(fs::path(*target).lexically_normal(), root_name);
          if (inside) break;
        }
        if (!inside) return std::nullopt;  // leads out of the project
        directories.clear();
        here = reopen_directory(root, "");
        if (!here) return std::nullopt;
        push_front_components(pending, *inside);
      } else {
        push_front_components(pending, *target);
      }
      continue;
    }
    if (pending.empty()) {
      directories.push_back(name);
      return ResolvedPath{std::move(here), name, joined(directories), status, through_link};
    }
    if (!S_ISDIR(status.st_mode)) return std::nullopt;
    directories.push_back(name);
    here = std::move(item);
  }
  return std::nullopt;  // the root itself
}

Descriptor open_resolved_file(const ResolvedPath& path) {
  // O_NONBLOCK: a FIFO put in the file's place opens at once; it is refused below.
  Descriptor file(::openat(path.parent.get(), path.name.c_str(),
                           O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC));
  struct stat status {};
  if (!file || ::fstat(file.get(), &status) != 0) return {};
  if (!S_ISREG(status.st_mode) || status.st_dev != path.status.st_dev ||
      status.st_ino != path.status.st_ino) {
    errno = ESTALE;
    return {};
  }
  return file;
}

}  // namespace zerv::platform
