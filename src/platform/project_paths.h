// Following the project's links safely. A path chosen by the AI, or met in the project, is
// resolved one name at a time from the project root held open: every name is opened from
// the directory before it without following a link, and a link is replaced by its target,
// which must stay inside the project. What is read afterwards is opened from the directory
// found that way, so the file read is the file checked, whatever changes meanwhile.
#pragma once

#include <sys/stat.h>

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/files.h"

namespace zerv::platform {

// The project root held open, with the absolute names under which a link's target may name
// it (the root as given and with its links resolved).
struct ProjectRoot {
  Descriptor fd;
  std::vector<fs::path> names;
};

// Opens `root` for resolving paths below it. Throws FileError when it cannot.
ProjectRoot open_project_root(const fs::path& root);

// What a path inside the project names once every link on its way is resolved.
struct ResolvedPath {
  Descriptor parent;          // the directory holding it, reached without links
  std::string name;           // its name in that directory
  std::string real_path;      // relative to the root, "/"-joined, no link in it
  struct stat status {};      // of the thing itself (a link is never the end)
  bool through_link = false;  // whether a link was followed on the way
};

// Resolves `rel_path` ("/"-joined, relative to the root). Nothing when it names nothing,
// names the root itself, or a link on its way leads out of the project, loops or cannot be
// read.
std::optional<ResolvedPath> resolve_in_project(const ProjectRoot& root, std::string_view rel_path);

// Opens the regular file that `path` resolved to for reading, provided it is still the
// same file there; an invalid descriptor (errno set) otherwise.
Descriptor open_resolved_file(const ResolvedPath& path);

}  // namespace zerv::platform
