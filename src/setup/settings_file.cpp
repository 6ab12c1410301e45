#include <sys/stat.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <string>
#include <system_error>

#include "config/config.h"
#include "localisation/lingua.h"
#include "platform/errors.h"
#include "platform/files.h"
#include "platform/text.h"
#include "setup/setup_guide.h"
#include "setup/value_check.h"
#include "setup/value_text.h"

namespace zerv::setup_guide {
namespace {

namespace fs = std::filesystem;

constexpr unsigned kPrivateDirectory = 0700;
constexpr unsigned kPrivateFile = 0600;

// `value` as the settings line `name` holds it. A refused value could add lines to the
// file, make every reader pass over it (bytes that are not UTF-8) or break the commands
// that use it. The value itself never appears in the message: it may be the key.
std::string storable(std::string value, const std::string& name) {
  if (const auto reason = refusal_reason(name, value)) {
    throw ValueError("The value of " + name + " cannot be saved: " + *reason);
  }
  return value;
}

std::string single_line_value(const nlohmann::ordered_json& config, const std::string& name) {
  const auto it = config.find(name);
  if (it == config.end()) throw ValueError("Missing setting " + name);
  return storable(value_text(*it), name);
}

std::string language_value(const nlohmann::ordered_json& config) {
  if (const auto it = config.find("ZERV_LANG"); it != config.end()) {
    std::string value = value_text(*it);
    if (!value.empty()) return storable(std::move(value), "ZERV_LANG");
  }
  return environment_language().value_or("en");
}

// The path as the file's comment line and the success line show it: a home directory may
// hold bytes that are not UTF-8, and the file must stay UTF-8 throughout.
std::string path_text(const fs::path& path) {
  const std::string& bytes = path.native();
  if (platform::is_valid_utf8(bytes)) return bytes;
  std::string text;
  for (std::size_t pos = 0; pos < bytes.size();) {
    platform::append_utf8(text, platform::next_code_point(bytes, pos));
  }
  return text;
}

// Throws unless `path` names a regular file or nothing: a directory, a device or a FIFO in
// its place is left exactly as it is.
void require_file_or_nothing(const fs::path& path) {
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return;
    throw platform::FileError("cannot replace " + path.string() + ": " + std::strerror(errno));
  }
  if (S_ISREG(st.st_mode)) return;
  throw platform::FileError("cannot replace " + path.string() + ": " +
                            (S_ISDIR(st.st_mode) ? std::strerror(EISDIR) : "not a regular file"));
}

// An existing settings file gets owner-only read and write access before it is rewritten,
// so a file that its owner had made read-only is still replaced, as every save resets its
// access anyway.
void make_owner_writable(const fs::path& path) {
  std::error_code ec;
  if (!fs::exists(path, ec)) return;
  fs::permissions(path, fs::perms(kPrivateFile), ec);
  if (ec) throw platform::FileError("cannot write " + path.string() + ": " + ec.message());
}

// Calls `take` with every key/value line of the file at `path`, when it exists. A file
// that cannot be read gives nothing, and so does one larger than config::kMaxSettingsBytes,
// which no real settings file reaches, with a warning line; a line that is not UTF-8 is
// passed over. Only a failed existence test is an error.
void read_settings_file(const fs::path& path,
                        const std::function<void(const std::string&, std::string)>& take) {
  std::error_code ec;
  const bool exists = fs::exists(path, ec);
  if (ec) throw platform::FileError("cannot look up " + path.string() + ": " + ec.message());
  if (!exists) return;
  std::vector<config::SettingLine> lines;
  try {
    lines = config::read_settings_lines(path);
  } catch (const config::SettingsFileTooLarge& error) {
    print_warning(error.what());
    return;
  }
  for (auto& line : lines) take(line.key, std::move(line.value));
}

}  // namespace

std::vector<std::pair<std::string_view, const std::optional<std::string>*>> ConfigValues::entries()
    const {
  return {{"AI_API_KEY", &AI_API_KEY},
          {"AI_API_URL", &AI_API_URL},
          {"AI_MODEL", &AI_MODEL},
          {"ZERV_LANG", &ZERV_LANG}};
}

fs::path get_user_config_path() {
  const fs::path path = config::user_config_path();
  platform::create_directories(path.parent_path(), kPrivateDirectory);
  return path;
}

ConfigValues load_existing_config() {
  ConfigValues values;
  const auto slot = [&values](const std::string& key) -> std::optional<std::string>* {
    if (key == "AI_API_KEY") return &values.AI_API_KEY;
    if (key == "AI_API_URL") return &values.AI_API_URL;
    if (key == "AI_MODEL") return &values.AI_MODEL;
    if (key == "ZERV_LANG") return &values.ZERV_LANG;
    return nullptr;
  };
  const auto missing = [](const std::optional<std::string>* value) {
    return !*value || (*value)->empty();
  };
  // A value that would be refused at the prompt is not offered as its default either.
  const auto usable = [](const std::string& key, const std::string& value,
                         const std::string& source) {
    const auto reason = value.empty() ? std::nullopt : refusal_reason(key, value);
    if (reason) {
      print_warning(key + "=" + shown_value(key, value) + " from " + source +
                    " is not offered: " + *reason);
    }
    return !reason;
  };

  const fs::path path = get_user_config_path();
  read_settings_file(path, [&](const std::string& key, std::string value) {
    auto* target = slot(key);
    if (target && usable(key, value, path_text(path))) *target = std::move(value);
  });
  // The project's .env only fills what the settings file left missing or empty.
  read_settings_file(".env", [&](const std::string& key, std::string value) {
    auto* target = slot(key);
    if (target && missing(target) && usable(key, value, ".env")) *target = std::move(value);
  });
  if (missing(&values.ZERV_LANG)) {
    const char* language = std::getenv("ZERV_LANG");
    const bool taken = language && usable("ZERV_LANG", language, "the environment");
    values.ZERV_LANG = taken ? language : "en";
  }
  return values;
}

void save_config(const nlohmann::ordered_json& config) {
  const fs::path path = get_user_config_path();
  if (!config.is_object()) throw ValueError("The configuration is not a set of settings");
  const std::string key = single_line_value(config, "AI_API_KEY");
  const std::string url = single_line_value(config, "AI_API_URL");
  const std::string model = single_line_value(config, "AI_MODEL");
  const std::string language = language_value(config);
  const std::string shown_path = path_text(path);
  if (shown_path.find_first_of("\r\n") != std::string::npos) {
    throw ValueError("The settings file's path contains a line break");
  }

  const std::string lines[] = {
      lingua::t("ai_api_config_file"),
      lingua::t("generated_by_wizard"),
      lingua::t("config_file_location", lingua::raw(shown_path)),
      "",
      lingua::t("ai_api_key_comment"),
      "AI_API_KEY=" + key,
      "",
      lingua::t("ai_api_url_comment"),
      "AI_API_URL=" + url,
      "",
      lingua::t("ai_model_name_comment"),
      "AI_MODEL=" + model,
      "",
      "# Language configuration",
      "ZERV_LANG=" + language,
  };
  std::string content;
  for (const std::string& line : lines) content.append(line).append("\n");
  const fs::path target = platform::replacement_target(path);
  require_file_or_nothing(target);
  make_owner_writable(target);
  // The new file has no name until it takes the old one's, so a run killed on the way
  // leaves no copy of the key behind; leftovers of older runs go at the next save.
  platform::FileReplacement replacement(target, kPrivateFile);
  replacement.append(content);
  replacement.commit();

  print_success(lingua::t("config_saved_to", shown_path));
  print_info(lingua::t("personal_config_note"));
}

}  // namespace zerv::setup_guide
