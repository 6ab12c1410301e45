#include "platform/paths.h"

namespace zerv::platform {

std::vector<std::string> path_components(const fs::path& path) {
  const std::string& text = path.native();
  std::vector<std::string> parts;
  if (!text.empty() && text[0] == '/') parts.emplace_back("/");
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('/', start);
    if (end == std::string::npos) end = text.size();
    const std::string_view part(text.data() + start, end - start);
    if (!part.empty() && part != ".") parts.emplace_back(part);
    start = end + 1;
  }
  return parts;
}

namespace {

std::string join_components(const std::vector<std::string>& parts, std::size_t from) {
  std::string out;
  for (std::size_t i = from; i < parts.size(); ++i) {
    if (!out.empty() && out != "/") out += '/';
    out += parts[i];
  }
  return out.empty() ? "." : out;
}

}  // namespace

std::string normalized_path_text(const fs::path& path) {
  return join_components(path_components(path), 0);
}

std::optional<std::string> relative_path_text(const fs::path& path, const fs::path& base) {
  const std::vector<std::string> parts = path_components(path);
  const std::vector<std::string> base_parts = path_components(base);
  if (base_parts.size() > parts.size()) return std::nullopt;
  for (std::size_t i = 0; i < base_parts.size(); ++i) {
    if (parts[i] != base_parts[i]) return std::nullopt;
  }
  // An absolute path never lies under a relative base, nor the reverse.
  const bool path_absolute = !parts.empty() && parts[0] == "/";
  const bool base_absolute = !base_parts.empty() && base_parts[0] == "/";
  if (path_absolute != base_absolute) return std::nullopt;
  return join_components(parts, base_parts.size());
}

std::string relative_child(std::string_view parent, std::string_view name) {
  std::string out(parent);
  if (!out.empty()) out += '/';
  out += name;
  return out;
}

bool is_below(std::string_view ancestor, std::string_view relative) {
  if (ancestor.empty()) return !relative.empty();
  return relative.size() > ancestor.size() && relative[ancestor.size()] == '/' &&
         relative.starts_with(ancestor);
}

std::string file_name_of(const fs::path& path) {
  const std::vector<std::string> parts = path_components(path);
  if (parts.empty() || parts.back() == "/") return {};
  return parts.back();
}

std::string_view name_suffix(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  if (dot == std::string_view::npos || dot == 0 || dot + 1 == name.size()) return {};
  return name.substr(dot);
}

}  // namespace zerv::platform
