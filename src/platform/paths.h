// Lexical path helpers: no link is resolved and nothing on disk is touched.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zerv::platform {

namespace fs = std::filesystem;

// The components of `path` with empty and "." components dropped ("a//b/./c/" gives a,
// b, c); a leading "/" is kept as the first component. ".." stays.
std::vector<std::string> path_components(const fs::path& path);

// `path` in its normal written form: components joined by "/" ("." for no component).
std::string normalized_path_text(const fs::path& path);

// The text of `path` relative to `base`, component by component ("sub/file.py", "." when
// they are equal), or nothing when `path` does not lie under `base` (a relative path
// never lies under an absolute base). Unlike lexically_relative, no "../" is produced.
std::optional<std::string> relative_path_text(const fs::path& path, const fs::path& base);

// `name` below the relative path `parent` ("src" and "a.py" give "src/a.py"); `name` alone
// when `parent` is empty (the root).
std::string relative_child(std::string_view parent, std::string_view name);

// Whether the relative path `relative` lies strictly below the relative path `ancestor`
// ("a/b" and "a/b/c" do; "a/b" and "a/bc", or "a/b" and itself, do not). Every non-empty
// path lies below "" (the root).
bool is_below(std::string_view ancestor, std::string_view relative);

// The last component of `path` ("b" for "a/b/"), empty for "/" or "".
std::string file_name_of(const fs::path& path);

// The suffix of a file name: from its last "." to the end, when that dot is neither the
// first nor the last character ("x.tar.gz" gives ".gz"; ".bashrc", "Makefile" and "file."
// give "").
std::string_view name_suffix(std::string_view name);

}  // namespace zerv::platform
