// The extraction's file pipeline: which files of the tree are read (the ignore rules), and
// the extraction command, which walks the tree, extracts each file on worker threads and
// writes the records in walk order.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace zerv::remark_harvest {

namespace fs = std::filesystem;

// The ignore rules for a path relative to the working directory.
bool ignores_relative(const std::vector<std::string>& patterns, std::string_view relative);
bool is_ignored_by(const std::vector<std::string>& patterns, const fs::path& file_path,
                   const fs::path& cwd);

}  // namespace zerv::remark_harvest
