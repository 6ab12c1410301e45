// The configuration module: the AI service settings as the gateways and the git actions
// read them.
//
// Every value is looked up at the moment it is read, never cached, so a setting changed
// while the program runs reaches the next reader. All lookups go through setting(): the
// process environment first, then the AI settings and language of the per-user settings file, which
// the program loads once at start-up (use_settings_file), so that readers such as the chat
// gateway, which also reads AI_API_KEY, AI_API_URL and AI_MODEL by name, never change.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace zerv::config {

// The value of the setting `name`, or nothing when it is not set. A variable set in the
// environment wins, even when empty; otherwise a value loaded from the settings file is
// used. An empty value is returned as it is (callers decide what empty means); nothing is
// trimmed.
std::optional<std::string> setting(std::string_view name);

// The per-user settings file: "config" in ".config/zerv" in the home directory (HOME, else
// the account's entry). Creates nothing. Throws std::runtime_error when no home directory
// can be determined.
std::filesystem::path user_config_path();

// One "KEY=value" line of a settings file.
struct SettingLine {
  std::string key;
  std::string value;
};

// The key/value lines of a settings file (the user settings file or a project's .env), in
// file order. Lines end at LF, CRLF or a lone CR; each line is trimmed; empty lines, lines
// starting with "#" and lines without "=" are skipped; the rest split at the first "=",
// and key and value are trimmed. Nothing is unquoted, and a byte-order mark stays part of
// the first line. A line that is not UTF-8 is skipped; the other lines still count.
std::vector<SettingLine> parse_settings_text(std::string_view bytes);

// A settings file larger than this is not read at all: no real one comes near it, and a
// huge one would hold up every command that reads it.
inline constexpr std::uintmax_t kMaxSettingsBytes = 1 << 20;

// A settings file larger than kMaxSettingsBytes; the text is the line that says it was not
// read.
class SettingsFileTooLarge : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// The lines of the settings file at `path` (see parse_settings_text); none when it is not a
// regular file or cannot be read. Throws SettingsFileTooLarge, having read nothing, when it
// is larger than kMaxSettingsBytes.
std::vector<SettingLine> read_settings_lines(const std::filesystem::path& path);

// Makes the AI settings (AI_API_KEY, AI_API_URL, AI_MODEL) and ZERV_LANG of the settings file at
// `path` the fallback of setting(), replacing what was loaded before; a later line wins over an
// earlier one, and an empty ZERV_LANG counts as none. A missing or unreadable file loads
// nothing, and so does one larger than kMaxSettingsBytes, with that line on standard error.
// The values are loaded as they stand: their users judge them (platform::checked_setting).
// Not for use while other threads read settings.
void use_settings_file(const std::filesystem::path& path);

// The service defaults. Used like class-level constants, without an instance.
struct Config {
  // DEFAULT_MODEL when set and non-empty, otherwise "gpt-3.5-turbo".
  static std::string DEFAULT_MODEL();
  // The chat service's key and base URL: AI_API_KEY and AI_API_URL, or nothing.
  static std::optional<std::string> AI_API_KEY();
  static std::optional<std::string> AI_API_URL();
  // The embeddings service's own key and base URL, or nothing.
  static std::optional<std::string> EMBEDDING_API_KEY();
  static std::optional<std::string> EMBEDDING_API_URL();
  // EMBEDDING_MODEL when set and non-empty, otherwise "BAAI/bge-m3".
  static std::string EMBEDDING_MODEL();

  // True when the chat service's key and base URL are both set and non-empty (blanks
  // count as a value), the rule by which a chat gateway can be built. Prints nothing.
  static bool validate_ai_config();
};

}  // namespace zerv::config
