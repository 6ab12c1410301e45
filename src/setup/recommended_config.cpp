#include <chrono>

#include "config/config.h"
#include "keys/credential_veil.h"
#include "localisation/lingua.h"
#include "platform/ai_client.h"
#include "platform/json.h"
#include "setup/setup_guide.h"
#include "setup/value_check.h"
#include "setup/value_text.h"

namespace zerv::setup_guide {
namespace {

using lingua::t;

constexpr std::chrono::seconds kDownloadLimit{10};
constexpr const char* kRequiredMembers[] = {"AI_API_KEY", "AI_API_URL", "AI_MODEL"};

// Whether the document holds the three AI settings, and perhaps a language, in a form that
// the settings file can hold and every later AI command can work with: a document that
// fails here would be saved and then break them, or put escapes on the terminal. An empty
// language counts as none: the save takes the environment's, or "en".
bool usable_document(const nlohmann::ordered_json& document) {
  for (const char* member : kRequiredMembers) {
    const auto value = document.find(member);
    if (value == document.end() || !value->is_string() ||
        refusal_reason(member, value->get_ref<const std::string&>())) {
      return false;
    }
  }
  const auto language = document.find("ZERV_LANG");
  return language == document.end() ||
         (language->is_string() &&
          !refusal_reason("ZERV_LANG", language->get_ref<const std::string&>()));
}

}  // namespace

std::string recommended_config_url() {
  auto value = config::setting(RECOMMENDED_CONFIG_URL_SETTING);
  return value && !value->empty() ? *value : std::string(RECOMMENDED_CONFIG_GIST_URL);
}

std::optional<nlohmann::ordered_json> fetch_recommended_config(const std::string& gist_url) {
  try {
    print_info(t("fetching_recommended_config"));
    const std::string body = platform::http_get(gist_url, kDownloadLimit);
    auto document = platform::parse_outside_json<nlohmann::ordered_json>(body);
    if (document.is_discarded()) {
      print_error(t("invalid_json_format"));
      return std::nullopt;
    }
    if (document.is_array() || document.is_string()) {
      print_error(t("invalid_config_format"));
      return std::nullopt;
    }
    if (!document.is_object()) {
      throw std::runtime_error(std::string("the document is ") + document.type_name() +
                               ", not an object");
    }
    if (!usable_document(document)) {
      print_error(t("invalid_config_format"));
      return std::nullopt;
    }
    // The document carries the key veiled; the unveiled key is what is tested and saved.
    auto& key = document["AI_API_KEY"];
    key = credential_veil::deobfuscate_key(key.get<std::string>());
    print_success(t("config_fetched_successfully"));
    return document;
  } catch (const platform::HttpError& error) {
    print_error(t("fetch_config_failed", error.what()));
  } catch (const std::exception& error) {
    print_error(t("unexpected_error", error.what()));
  }
  return std::nullopt;
}

bool apply_recommended_config(bool skip_test, bool show_upgrade_hint) {
  const auto config = fetch_recommended_config(recommended_config_url());
  if (!config) {
    if (show_upgrade_hint) print_warning(t("upgrade_version_hint"));
    return false;
  }
  if (!skip_test) {
    print_info(t("testing_recommended_config"));
    const bool works = test_api_connection(value_text(config->at("AI_API_KEY")),
                                           value_text(config->at("AI_API_URL")),
                                           value_text(config->at("AI_MODEL")));
    if (!works) {
      print_warning(t("config_test_failed_continue"));
      if (!confirm(t("use_config_anyway"))) return false;
    }
  }
  save_config(*config);
  print_success(t("recommended_config_applied"));
  return true;
}

}  // namespace zerv::setup_guide
