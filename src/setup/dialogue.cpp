#include <string>

#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/outside_text.h"
#include "setup/setup_guide.h"
#include "setup/value_check.h"

namespace zerv::setup_guide {
namespace {

using lingua::t;

bool has_value(const std::optional<std::string>& value) { return value && !value->empty(); }

void step_heading(std::string_view key) {
  platform::print("\n" + std::string(Colors::BOLD) + t(key) + std::string(Colors::END));
}

// Lists the stored values and asks whether to change them; false keeps them.
bool review_stored(const ConfigValues& existing) {
  print_warning(t("existing_config_found"));
  for (const auto& [name, value] : existing.entries()) {
    if (!has_value(*value)) continue;
    const std::string shown =
        name == "AI_API_KEY" ? mask_key(**value) : platform::redact_address_credentials(**value);
    platform::print("  " + std::string(name) + ": " + lingua::shown(shown));
  }
  platform::print();
  if (confirm(t("update_config_question"))) return true;
  print_info(t("config_unchanged"));
  return false;
}

void run_steps() {
  // The save writes the environment's language: one that cannot be saved ends the dialogue
  // here, before any question.
  environment_language();
  const ConfigValues existing = load_existing_config();
  // The language alone is no configuration: it is always there, from the environment or the
  // default, on a machine where nothing was ever stored.
  const bool has_existing = has_value(existing.AI_API_KEY) || has_value(existing.AI_API_URL) ||
                            has_value(existing.AI_MODEL);
  if (has_existing && !review_stored(existing)) return;

  if (confirm(t("show_providers_question"), false)) show_common_providers();

  nlohmann::ordered_json values = nlohmann::ordered_json::object();
  step_heading("configure_api_key");
  print_info(t("enter_ai_api_key"));
  values["AI_API_KEY"] =
      *get_input(t("api_key_prompt"), existing.AI_API_KEY, true, true, "AI_API_KEY");

  step_heading("configure_api_url");
  print_info(t("enter_api_base_url", t("api_url_example")));
  values["AI_API_URL"] = *get_input(
      t("api_url_prompt"),
      has_value(existing.AI_API_URL) ? *existing.AI_API_URL : std::string(DEFAULT_API_URL), true,
      false, "AI_API_URL");

  step_heading("configure_model_name");
  print_info(t("enter_model_name"));
  print_info(t("common_models"));
  values["AI_MODEL"] =
      *get_input(t("model_prompt"),
                 has_value(existing.AI_MODEL) ? *existing.AI_MODEL : std::string(DEFAULT_MODEL),
                 true, false, "AI_MODEL");

  print_header(t("config_summary_line"));
  const auto summary = [&](std::string_view label, const std::string& value) {
    platform::print(t(label) + ": " + lingua::shown(value));
  };
  summary("api_key_colon", mask_key(values["AI_API_KEY"].get<std::string>()));
  summary("api_url_colon",
          platform::redact_address_credentials(values["AI_API_URL"].get<std::string>()));
  summary("model_name_colon", values["AI_MODEL"].get<std::string>() + "\n");

  if (!confirm(t("confirm_save_config"))) {
    print_warning(t("config_canceled_line"));
    return;
  }
  // No ZERV_LANG here: the language line comes from the environment.
  save_config(values);
  print_success("\n" + t("config_saved_line"));
}

}  // namespace

void main() {
  // The language follows ZERV_LANG at every run, whatever was chosen before.
  lingua::set_language(lingua::Lingua().language());
  print_header(t("setup_guide_title"));
  print_info(t("setup_guide_subtitle"));
  print_info(t("setup_guide_interrupt") + "\n");

  try {
    run_steps();
  } catch (const Interrupted&) {
    platform::print("\n\n" + std::string(Colors::YELLOW) + t("config_canceled_line") +
                    std::string(Colors::END));
    throw ExitRequest{0};
  } catch (const std::exception& error) {
    print_error(t("config_error_line", error.what()));
    throw ExitRequest{1};
  }
}

}  // namespace zerv::setup_guide
