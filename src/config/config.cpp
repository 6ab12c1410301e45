#include "config/config.h"

#include <pwd.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <map>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "platform/console.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/outside_text.h"
#include "platform/text.h"
#include "platform/value_check.h"

namespace zerv::config {
namespace {

// The language saved by the configuration dialogue counts too, so that a user who chose
// Chinese there gets Chinese texts from every command.
constexpr std::array<std::string_view, 4> kFileSettings = {"AI_API_KEY", "AI_API_URL", "AI_MODEL",
                                                           "ZERV_LANG"};

struct FileSettings {
  std::mutex mutex;
  std::map<std::string, std::string, std::less<>> values;
};

FileSettings& file_settings() {
  static FileSettings settings;
  return settings;
}

std::string setting_or(std::string_view name, std::string fallback) {
  auto value = setting(name);
  return value && !value->empty() ? std::move(*value) : std::move(fallback);
}

bool present(const std::optional<std::string>& value) { return value && !value->empty(); }

}  // namespace

std::optional<std::string> setting(std::string_view name) {
  if (const char* value = std::getenv(std::string(name).c_str())) return std::string(value);
  FileSettings& file = file_settings();
  std::lock_guard lock(file.mutex);
  if (auto it = file.values.find(name); it != file.values.end()) return it->second;
  return std::nullopt;
}

std::filesystem::path user_config_path() {
  std::string home;
  if (const char* value = std::getenv("HOME"); value && *value) {
    home = value;
  } else if (const passwd* entry = ::getpwuid(::getuid()); entry && entry->pw_dir) {
    home = entry->pw_dir;
  }
  if (home.empty()) throw std::runtime_error("Cannot determine the home directory");
  return std::filesystem::path(home) / ".config" / "zerv" / "config";
}

std::vector<SettingLine> parse_settings_text(std::string_view bytes) {
  std::vector<SettingLine> lines;
  // Line ends are single bytes that never occur inside a UTF-8 sequence, so the lines can
  // be cut before they are decoded: a bad line then costs that line, not the whole file.
  for (const std::string& raw : platform::split_lines_lf(platform::translate_line_ends(bytes))) {
    if (!platform::is_valid_utf8(raw)) continue;
    const std::string_view line = platform::strip_view(raw);
    if (line.empty() || line.front() == '#') continue;
    const std::size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    lines.push_back({std::string(platform::strip_view(line.substr(0, eq))),
                     std::string(platform::strip_view(line.substr(eq + 1)))});
  }
  return lines;
}

std::vector<SettingLine> read_settings_lines(const std::filesystem::path& path) {
  if (!platform::names_regular_file(path)) return {};
  std::error_code ec;
  if (const auto size = std::filesystem::file_size(path, ec); !ec && size > kMaxSettingsBytes) {
    throw SettingsFileTooLarge(platform::shown_on_one_line(path.native()) + " is larger than " +
                               std::to_string(kMaxSettingsBytes) + " bytes and was not read");
  }
  try {
    return parse_settings_text(platform::read_file(path, kMaxSettingsBytes));
  } catch (const platform::FileError&) {
    return {};  // unreadable, or grown past the bound since its size was looked at
  }
}

void use_settings_file(const std::filesystem::path& path) {
  std::map<std::string, std::string, std::less<>> values;
  try {
    for (auto& [key, value] : read_settings_lines(path)) {
      if (std::find(kFileSettings.begin(), kFileSettings.end(), key) != kFileSettings.end()) {
        values[key] = std::move(value);
      }
    }
    // An empty language is no language: the texts' default applies, as without the line.
    if (const auto language = values.find("ZERV_LANG");
        language != values.end() && language->second.empty()) {
      values.erase(language);
    }
  } catch (const SettingsFileTooLarge& error) {
    // The command goes on without the file's settings; a lost warning does not stop it.
    try {
      platform::console().write_error(std::string(error.what()) + "\n");
    } catch (const OutputFailed&) {
    }
  }
  FileSettings& file = file_settings();
  std::lock_guard lock(file.mutex);
  file.values = std::move(values);
}

std::string Config::DEFAULT_MODEL() { return setting_or("DEFAULT_MODEL", "gpt-3.5-turbo"); }
std::optional<std::string> Config::AI_API_KEY() { return setting("AI_API_KEY"); }
std::optional<std::string> Config::AI_API_URL() { return setting("AI_API_URL"); }
std::optional<std::string> Config::EMBEDDING_API_KEY() { return setting("EMBEDDING_API_KEY"); }
std::optional<std::string> Config::EMBEDDING_API_URL() { return setting("EMBEDDING_API_URL"); }
std::string Config::EMBEDDING_MODEL() { return setting_or("EMBEDDING_MODEL", "BAAI/bge-m3"); }

bool Config::validate_ai_config() { return present(AI_API_KEY()) && present(AI_API_URL()); }

}  // namespace zerv::config
