// setup_guide: the configuration assistant.
//
//   setup_guide::main();                          // the interactive dialogue (`zerv setup`)
//   setup_guide::apply_recommended_config(false); // fetch, test, save (`zerv recommended-config`)
//
// Everything is printed as plain lines through platform::console(), coloured with ANSI
// escape sequences whether or not the output is a terminal. Texts come from lingua's t().
//
// The settings are kept in the per-user settings file (get_user_config_path), 15 lines of
// comments and KEY=value lines, written whole at every save with owner-only access. The
// API key is never shown whole: prompts and listings show its masked form (mask_key).
#pragma once

#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zerv::setup_guide {

// The escape sequences the assistant colours its lines with.
struct Colors {
  static constexpr std::string_view HEADER = "\x1b[95m";
  static constexpr std::string_view BLUE = "\x1b[94m";
  static constexpr std::string_view CYAN = "\x1b[96m";
  static constexpr std::string_view GREEN = "\x1b[92m";
  static constexpr std::string_view YELLOW = "\x1b[93m";
  static constexpr std::string_view RED = "\x1b[91m";
  static constexpr std::string_view BOLD = "\x1b[1m";
  static constexpr std::string_view END = "\x1b[0m";
};

// The rule of the banners and the catalogue: 60 "=".
inline constexpr std::string_view BANNER_RULE =
    "============================================================";

// The built-in address of the recommended-configuration document, and the setting that
// replaces it. No document is published yet: the built-in address is a placeholder under
// the reserved ".invalid" domain, which never resolves, so that no one can publish one in
// this program's name.
inline constexpr std::string_view RECOMMENDED_CONFIG_GIST_URL =
    "https://recommended-config.zerv.invalid/zerv-config.json";
inline constexpr std::string_view RECOMMENDED_CONFIG_URL_SETTING = "ZERV_RECOMMENDED_CONFIG_URL";

// The base URL and model the dialogue offers when none is stored.
inline constexpr std::string_view DEFAULT_API_URL = "https://api.openai.com/v1";
inline constexpr std::string_view DEFAULT_MODEL = "gpt-3.5-turbo";

// --- Console output ---------------------------------------------------------------------

// One status line each: colour, symbol ("✓ ", "✗ ", "⚠ ", "ℹ "), the text, reset.
void print_success(std::string_view text);
void print_error(std::string_view text);
void print_warning(std::string_view text);
void print_info(std::string_view text);
// An empty line, the rule, the text centred in 60 characters, the rule, an empty line.
void print_header(std::string_view text);

// --- Console input ----------------------------------------------------------------------

// A key as it may be shown: its first 8 characters, "..." and its last 4 when it is longer
// than 12 characters, else "***".
std::string mask_key(std::string_view key);

// Asks for one value. An empty answer gives `default_value` when it is a non-empty text,
// is refused (and asked again) when `required`, and gives nothing otherwise. With `mask`
// the answer is read without echo and taken as typed, and a default shows masked; other
// answers are trimmed. With `setting`, a non-empty answer that refusal_reason refuses for
// that setting is answered with the reason and asked again (the default is the caller's to
// check). EndOfInput and Interrupted pass through.
std::optional<std::string> get_input(std::string_view prompt,
                                     std::optional<std::string> default_value = std::nullopt,
                                     bool required = true, bool mask = false,
                                     std::string_view setting = {});

// A yes/no question; an empty answer gives `default_value`. Other answers are asked again.
bool confirm(std::string_view prompt, bool default_value = true);

// --- Connection test --------------------------------------------------------------------

// Sends one small chat request (30-second limit) and says on the console whether it
// worked. Never throws for service or network failures; Interrupted passes through.
bool test_api_connection(const std::string& api_key, const std::string& api_url,
                         const std::string& model);

// --- User settings file -----------------------------------------------------------------

// The settings file's path; its directory (and missing parents) are created owner-only.
// Throws platform::FileError when that fails.
std::filesystem::path get_user_config_path();

// The stored settings, in this order.
struct ConfigValues {
  std::optional<std::string> AI_API_KEY;
  std::optional<std::string> AI_API_URL;
  std::optional<std::string> AI_MODEL;
  std::optional<std::string> ZERV_LANG;

  // The four entries with their names, in the order above.
  std::vector<std::pair<std::string_view, const std::optional<std::string>*>> entries() const;
};

// The settings file, then the project's .env for what is still missing or empty, then the
// environment's ZERV_LANG (or "en") for the language. Unreadable files are passed over, and
// so is a file larger than 1 MiB, with a warning line. A value that refusal_reason refuses
// counts as missing: a warning line shows it (made harmless) and why, and it is not taken.
ConfigValues load_existing_config();

// Writes the settings file from `config`, an object that must hold AI_API_KEY, AI_API_URL
// and AI_MODEL and may hold ZERV_LANG (other members are ignored), then prints where it
// went. The file is replaced through a temporary file that has no name until it is renamed
// into place, and gets mode 0600; it is always valid UTF-8 (its own path is written with
// invalid bytes replaced). Throws ValueError for a missing member or a value that
// refusal_reason refuses, the environment's language included, and platform::FileError when
// writing fails or something other than a file (a directory, say) has the file's name.
// Either way nothing at the file's place is changed.
void save_config(const nlohmann::ordered_json& config);

// --- Provider catalogue -----------------------------------------------------------------

void show_common_providers();

// --- Recommended configuration ----------------------------------------------------------

// The address in use: the setting ZERV_RECOMMENDED_CONFIG_URL when it is non-empty, else
// RECOMMENDED_CONFIG_GIST_URL.
std::string recommended_config_url();

// Downloads the document (10-second limit, https only but for localhost) and returns its
// members with the key restored, or nothing after printing why not. A document is used
// only when its key, base URL (http:// or https://) and model are non-empty texts without
// control characters, and so is its language when it has one (empty counts as none).
std::optional<nlohmann::ordered_json> fetch_recommended_config(const std::string& gist_url);

// Fetches, tests (unless `skip_test`) and saves the recommended configuration. True when it
// was saved. Errors of the question and of the save pass to the caller.
bool apply_recommended_config(bool skip_test = false, bool show_upgrade_hint = true);

// --- The dialogue -----------------------------------------------------------------------

// The interactive configuration dialogue. After its banner, Ctrl-C ends the process with
// status 0 and any other error with status 1 (as ExitRequest).
void main();

}  // namespace zerv::setup_guide
