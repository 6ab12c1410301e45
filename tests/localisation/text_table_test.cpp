// The shipped text table: its keys and their order, the placeholders of both languages,
// and the rows whose exact wording callers and the host program depend on.
#include <gtest/gtest.h>

#include <algorithm>
#include <nlohmann/json.hpp>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "localisation/lingua.h"

// These are the bytes of the shipped table, defined outside this file; raw_table pairs them with
// the size below instead of looking for an end marker.
extern const unsigned char zerv_texts_json[];
extern const std::size_t zerv_texts_json_size;

namespace zerv::lingua {
namespace {

// Every key of the table, in the table's order, family by family.
// clang-format off
const std::vector<std::string> kKeys = {
    // Product name and the host program's first run (9)
    "title", "app_name", "app_description", "first_time_setup", "language_selection_prompt",
    "select_language_prompt", "invalid_choice", "language_saved", "config_file_created",
    // Main menu of the host program (13)
    "main_menu_title", "start_analysis", "exit_program", "settings", "change_language", "vcs_tasks",
    "starting_analysis", "settings_completed", "settings_error", "program_exited",
    "menu_select_prompt", "menu_select_prompt_extended", "invalid_menu_choice",
    // First-run configuration choice and recommended configuration (24)
    "config_setup_title", "config_setup_prompt", "use_recommended_config", "use_own_api",
    "select_config_option", "config_setup_complete", "recommended_config_failed",
    "fallback_to_manual_config", "setup_guide_error", "applying_recommended_config",
    "config_applied_successfully", "config_apply_failed", "fetching_recommended_config",
    "config_fetched_successfully", "fetch_config_failed", "invalid_config_format",
    "invalid_json_format", "unexpected_error", "recommended_config_details",
    "testing_recommended_config", "config_test_failed_continue", "use_config_anyway",
    "recommended_config_applied", "upgrade_version_hint",
    // Pauses and a missing module (3)
    "press_enter_continue", "press_enter_return_menu", "wizard_not_found",
    // Language change (5)
    "current_language", "select_new_language", "language_changed_success", "language_change_error",
    "language_change_applied",
    // Setup guide: banner, existing configuration and provider overview (20)
    "setup_guide_title", "setup_guide_subtitle", "setup_guide_interrupt", "existing_config_found",
    "update_config_question", "show_providers_question", "common_providers_title",
    "openai_official", "azure_openai", "anthropic_claude", "google_gemini", "other_apis",
    "refer_provider_docs", "detailed_provider_info", "provider_features", "provider_pricing",
    "provider_context", "provider_endpoint", "provider_models", "provider_note",
    // Provider information, six rows for each of four providers (24)
    "openai_description", "openai_features", "openai_pricing", "openai_context", "openai_models",
    "openai_note", "azure_description", "azure_features", "azure_pricing", "azure_context",
    "azure_models", "azure_note", "claude_description", "claude_features", "claude_pricing",
    "claude_context", "claude_models", "claude_note", "gemini_description", "gemini_features",
    "gemini_pricing", "gemini_context", "gemini_models", "gemini_note",
    // Setup guide: steps, connection test and closing messages, first set (31)
    "step_1_3_title", "step_2_3_title", "step_3_3_title", "api_key_prompt", "api_url_prompt",
    "api_url_example", "model_prompt", "common_models", "config_summary_title",
    "confirm_save_config", "config_saved", "user_config_note", "test_api_connection_question",
    "testing_api_connection", "api_connection_success", "api_connection_failed", "response_content",
    "cannot_connect_server", "api_request_timeout", "api_test_error", "config_complete",
    "config_saved_but_test_failed", "check_config_correct", "config_location", "required_field",
    "enter_valid_value", "please_input_y_n", "config_canceled", "config_error", "wizard_run_error",
    "wizard_error",
    // Help after a failed AI configuration check, and restart (18)
    "ai_feature_config_failed", "missing_config_items", "quick_setup", "run_setup_guide",
    "manual_config_steps", "copy_env_file", "edit_env_file", "rerun_program", "tips",
    "recommend_setup_guide", "test_config", "auth_config_issue", "use_recommended_config_question",
    "run_setup_guide_question", "starting_setup_guide", "rerun_program_question", "rerunning",
    "program_cancelled",
    // Shared words (8)
    "yes", "no", "ok", "cancel", "success", "error", "warning", "info",
    // Directory analysis display of the host program (26)
    "scanning_directory", "sorting_files", "current_directory", "type", "name", "size",
    "total_dirs_files", "project_overview", "description", "type_colon", "directory_analysis",
    "file_analysis", "unknown", "unknown_purpose", "dash", "display_analysis_error",
    "chat_gateway_initialization", "ai_analyzing_structure", "ai_service_unavailable",
    "ai_response_format_error", "original_response", "ai_response_error", "ai_analysis_failed",
    "invalid_token", "program_interrupted", "permission_error",
    // Directory analysis request of the host program (13)
    "ai_prompt_header", "ai_prompt_summary", "ai_prompt_type", "ai_prompt_dir_name",
    "ai_prompt_dir_purpose", "ai_prompt_dir_size", "ai_prompt_file_name", "ai_prompt_file_purpose",
    "ai_prompt_file_size", "ai_prompt_content_header", "ai_prompt_directories", "ai_prompt_files",
    "ai_prompt_instructions",
    // Setup guide: console output, settings file and dialogue, second set (53)
    "setup_guide_title_line", "terminal_colors", "print_title", "print_success", "print_error",
    "print_info", "print_warning", "this_field_required", "enter_y_n", "hello",
    "ensure_url_endings", "api_connection_successful", "api_connection_failed_http",
    "response_content_colon", "get_user_config_path", "load_existing_config",
    "load_from_user_config_first", "fallback_to_project_env", "save_config_to_user",
    "ai_api_config_file", "generated_by_wizard", "config_file_location", "ai_api_key_comment",
    "ai_api_url_comment", "ai_model_name_comment", "config_saved_to", "personal_config_note",
    "show_common_providers", "common_providers_example", "openai_official_label",
    "azure_openai_label", "other_third_party_apis", "refer_provider_docs_note", "main_function",
    "detect_language_settings", "check_existing_config", "update_config", "config_unchanged",
    "show_provider_info", "config_dict", "configure_api_key", "enter_ai_api_key",
    "configure_api_url", "enter_api_base_url", "configure_model_name", "enter_model_name",
    "config_summary_line", "api_key_colon", "api_url_colon", "model_name_colon",
    "config_saved_line", "config_canceled_line", "config_error_line",
    // Loading animation (29)
    "loading_animation_tools", "provide_various_loading", "loading_animation_class",
    "init_loading_animation", "display_message", "animation_style", "animation_styles",
    "internal_animation_loop", "use_carriage_return", "clear_animation_line", "start_animation",
    "stop_animation", "context_manager_entry", "context_manager_exit", "loading_decorator",
    "loading_context_manager", "usage_example", "your_code_here", "dots_loading_animation",
    "circle_loading_animation", "bar_loading_animation", "arrow_loading_animation",
    "test_loading_styles", "connect_to_server", "sending_request", "processing_response",
    "parsing_data", "all_tests_complete", "loading_default",
    // First-run installer (6)
    "project_quick_setup", "auto_run_setup_guide", "main_function_label", "zerv_quick_setup",
    "check_dependencies", "import_run_setup_guide",
    // Configuration module descriptions (13)
    "config_file", "define_app_constants", "load_user_config_label", "try_load_user_config",
    "fallback_to_project_env_label", "app_config_class", "ai_api_config_label",
    "default_model_config", "app_config_label", "validate_ai_config", "config_valid",
    "get_missing_ai_config", "missing_config_items_list",
    // Chat gateway (31)
    "chat_gateway_module", "compatible_openai_format", "chat_gateway_class", "init_chat_gateway",
    "api_key_param", "api_url_param", "model_param", "api_key_not_set", "api_url_not_set",
    "chat_completion_interface", "messages_list", "model_param_desc", "temperature_param",
    "max_tokens_param", "stream_param", "api_response_result", "seconds_timeout", "api_call_failed",
    "ai_reply_too_large", "get_available_models", "model_list", "get_models_failed", "create_chat_gateway_instance",
    "chatgateway_instance", "example_usage", "available_models", "show_first_5_models",
    "send_chat_request_example", "hello_introduce", "api_response_colon", "error_colon",
    // Advanced features menu of the host program (17)
    "advanced_features", "advanced_menu_title", "advanced_menu_select_prompt",
    "prompt_customization_section", "custom_prompt_option", "custom_prompt_desc",
    "extra_prompt_option", "extra_prompt_desc", "back_to_main_menu", "edit_prompt_header",
    "current_prompt", "default_prompt", "input_new_prompt", "prompt_placeholder_explain",
    "save_prompt_success", "no_changes_saved", "return_to_advanced",
    // Git actions (74)
    "git_menu_title", "git_menu_select_prompt", "git_reset_to_last_commit", "git_view_history",
    "git_not_repository", "git_not_top_directory", "git_reset_warning", "git_reset_confirm", "git_reset_success",
    "git_reset_cancelled", "git_reset_error", "git_history_title", "git_history_loading",
    "git_history_error", "git_history_page_info", "git_history_navigation",
    "git_history_enter_command", "git_history_first_page", "git_history_last_page",
    "git_history_no_commits", "git_commit", "git_commit_description",
    "git_commit_generating_message", "git_commit_message_generated", "git_commit_no_changes",
    "git_commit_no_staged_changes", "git_commit_found_unstaged", "git_commit_stage_all_question",
    "git_push_to_remote", "git_push_description", "git_push_no_remote", "git_push_remote_found",
    "git_push_confirm", "git_pushing", "git_push_success", "git_push_error", "git_push_cancelled",
    "git_push_nothing_to_push", "git_push_auth_error", "git_push_branch_error", "git_commit_error",
    "git_commit_success", "git_commit_push_question", "git_commit_prompt_accept",
    "git_commit_message_regenerated", "git_commit_message_holds_key", "git_commit_cancelled", "git_commit_no_ai_config",
    "git_commit_diff_error", "git_commit_ai_error", "git_commit_potential_issues",
    "git_commit_warning_header", "git_copy_diff", "git_copy_diff_description",
    "git_copy_diff_menu_title", "git_copy_diff_select_option", "git_copy_diff_option_staged",
    "git_copy_diff_option_unstaged", "git_copy_diff_option_all_changes",
    "git_copy_diff_option_commit", "git_copy_diff_option_back", "git_copy_diff_select_commit",
    "git_copy_diff_no_staged", "git_copy_diff_no_unstaged", "git_copy_diff_no_changes",
    "git_copy_diff_success", "git_copy_diff_cliptool_error", "git_copy_diff_error",
    "git_copy_diff_getting_commit_diff", "git_copy_diff_commit_not_found",
    "git_copy_diff_invalid_commit", "git_copy_diff_select_from_history",
    "git_copy_diff_showing_commits", "git_copy_diff_enter_number",
    "git_copy_diff_invalid_selection",
    // Extra prompt of the host program (8)
    "edit_extra_prompt_header", "current_extra_prompt", "no_extra_prompt", "extra_prompt_explain",
    "input_extra_prompt", "delete_extra_prompt_question", "extra_prompt_deleted",
    "save_extra_prompt_success",
    // Error report and multi-line input hints of the host program (7)
    "cleaned_content", "full_error_info", "error_type", "error_content", "call_stack",
    "enter_empty_line_end", "enter_empty_line_skip",
    // Language options, example provider lines and the reply parse error (5)
    "english_option", "chinese_option", "api_provider_url", "api_provider_models",
    "parse_api_response_failed",
    // Dependency check (3)
    "checking_dependencies", "dependencies_check_passed", "installing_dependencies",
    // Comment extraction (9)
    "comment_extraction", "extract_comments_desc", "extracting_comments",
    "comment_extraction_complete", "scanned_files_count", "total_comments_extracted",
    "results_saved_to", "no_comments_found", "comment_extraction_error",
    // Comment injection (26)
    "comment_injection", "inject_comments_desc", "injecting_comments", "comment_files_progress",
    "comment_injection_complete",
    "files_modified_count", "comments_injected_count", "comment_injection_interrupted",
    "comment_injection_error",
    "no_comments_file_found", "warning_title", "warning_message", "warning_details",
    "warning_confirm", "warning_cancel", "warning_prompt", "invalid_confirmation",
    "comment_file_path", "reading_comments_file", "processing_file", "skipping_multiline_comment",
    "injecting_comment", "file_not_found", "line_out_of_range", "backup_recommendation",
    "operation_cancelled",
    // Brief Forge (61)
    "brief_forge", "brief_forge_title", "brief_forge_input_prompt", "brief_forge_input_hint",
    "brief_forge_prompt_label", "brief_forge_empty_prompt", "brief_forge_scanning_files",
    "brief_forge_files_count", "brief_forge_analyzing", "brief_forge_selected_files",
    "brief_forge_reason", "brief_forge_no_files_selected", "brief_forge_json_parse_error",
    "brief_forge_analysis_error", "brief_forge_reading_files", "brief_forge_read_count",
    "brief_forge_read_file_error", "brief_forge_generating", "brief_forge_generation_error",
    "brief_forge_failed", "brief_forge_result", "brief_forge_action_prompt", "brief_forge_copied",
    "brief_forge_saved_as_md", "brief_forge_cliptool_not_installed", "brief_forge_manual_copy",
    "brief_forge_cancelled", "brief_forge_retry_prompt", "brief_forge_new_prompt_label",
    "brief_forge_retrying", "brief_forge_retry_failed", "brief_forge_gitignore_load_error",
    "brief_forge_mode_selection", "brief_forge_mode_detailed", "brief_forge_mode_concise",
    "brief_forge_mode_prompt", "files", "brief_forge_file_count", "brief_forge_max_files_exceeded",
    "brief_forge_reading_limited", "alert", "read_failed", "brief_forge_too_many_files",
    "brief_forge_limited_files", "brief_forge_mode_question", "brief_forge_mode_diff_review",
    "brief_forge_mode_diff_review_concise", "brief_forge_getting_git_diff",
    "brief_forge_found_staged_changes", "brief_forge_no_staged_changes",
    "brief_forge_found_unstaged_changes", "brief_forge_no_git_changes", "brief_forge_diff_summary",
    "brief_forge_mode_code_search", "brief_forge_mode_question_concise",
    "brief_forge_md_saved_action", "brief_forge_md_delete_after_read", "brief_forge_md_keep",
    "brief_forge_md_action_prompt", "brief_forge_md_deleted", "brief_forge_md_delete_error",
};
// clang-format on

const std::set<std::string> kEnglishOnly = {"files", "brief_forge_file_count",
                                            "brief_forge_max_files_exceeded",
                                            "brief_forge_reading_limited"};

// Views the embedded bytes as text without copying, for the tests that check the file itself
// rather than the maps Lingua builds from it.
std::string_view raw_table() {
  return {reinterpret_cast<const char*>(zerv_texts_json), zerv_texts_json_size};
}

// Reads through the same loaded table that lookups use; at throws if the language is absent, which
// fails the calling test.
const LanguageMap& map_of(const std::string& language) {
  return Lingua::translations().maps.at(language);
}

// Throws if the key is absent or if its entry is a list rather than a text, so callers pass only
// plain-text keys or skip warning_details.
const std::string& text_of(const std::string& language, const std::string& key) {
  return std::get<std::string>(map_of(language).entries.at(key));
}

// The brace pairs of a text, in order, each as written ("{}", "{current_page}").
std::vector<std::string> brace_fields(const std::string& text) {
  // Each search restarts after the last closing brace, and an opening brace with no closing one
  // after it ends the scan. In {{x} the pair found is the whole {{x}, because the search starts
  // from the first opening brace.
  std::vector<std::string> fields;
  for (std::size_t open = text.find('{'); open != std::string::npos;
       open = text.find('{', open + 1)) {
    const std::size_t close = text.find('}', open);
    if (close == std::string::npos) break;
    fields.push_back(text.substr(open, close - open + 1));
    open = close;
  }
  return fields;
}

// Counts matches that do not overlap, stepping past each one; for {}} and the pattern } it gives
// 2.
std::size_t count_of(const std::string& text, std::string_view what) {
  std::size_t n = 0;
  for (std::size_t pos = text.find(what); pos != std::string::npos;
       pos = text.find(what, pos + what.size())) {
    ++n;
  }
  return n;
}

// Splits on newline only and always adds what follows the last one. A text ending in a newline
// therefore gives a final empty line, and an empty text gives one empty line.
std::vector<std::string> lines_of(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  for (std::size_t end; (end = text.find('\n', start)) != std::string::npos; start = end + 1) {
    lines.push_back(text.substr(start, end - start));
  }
  lines.push_back(text.substr(start));
  return lines;
}

// The English map must hold exactly kKeys in this order, and the Chinese map the same order minus
// the four English-only keys: 537 less 4 gives 533.
TEST(TextTable, KeysInTheirFamilyOrder) {
  // A wrong count stops the test here, before the long order comparisons below.
  ASSERT_EQ(kKeys.size(), 537u);
  // The language list has a fixed order too, with English first.
  EXPECT_EQ(Lingua::translations().languages, (std::vector<std::string>{"en", "zh"}));
  // Comparing the whole vector means a key added, removed or moved in the table fails until kKeys
  // is edited to match.
  EXPECT_EQ(map_of("en").keys, kKeys);
  std::vector<std::string> chinese;
  // copy_if keeps the order of kKeys, which is the order the Chinese keys are compared against.
  std::copy_if(kKeys.begin(), kKeys.end(), std::back_inserter(chinese),
               [](const std::string& key) { return !kEnglishOnly.contains(key); });
  EXPECT_EQ(chinese.size(), 533u);
  EXPECT_EQ(map_of("zh").keys, chinese);
}

// Compares the maps from both sides: the keys found in English alone must be exactly the four
// listed, and Chinese must have none of its own.
TEST(TextTable, FourKeysAreEnglishOnly) {
  const LanguageMap& en = map_of("en");
  const LanguageMap& zh = map_of("zh");
  EXPECT_EQ(en.entries.size(), 537u);
  EXPECT_EQ(zh.entries.size(), 533u);
  std::set<std::string> english_only, chinese_only;
  for (const auto& [key, entry] : en.entries) {
    if (!zh.entries.contains(key)) english_only.insert(key);
  }
  for (const auto& [key, entry] : zh.entries) {
    if (!en.entries.contains(key)) chinese_only.insert(key);
  }
  EXPECT_EQ(english_only, kEnglishOnly);
  // An empty set here means every Chinese key also exists in English.
  EXPECT_TRUE(chinese_only.empty());
  // Their Chinese lookups give the key itself, never the English text.
  for (const auto& key : kEnglishOnly) EXPECT_EQ(Lingua("zh").t(key, {8}), key);
}

TEST(TextTable, OnlyWarningDetailsIsAList) {
  // Every entry in both languages is a text except warning_details, which is a list of five lines;
  // any further list entry fails the else branch.
  for (const std::string language : {"en", "zh"}) {
    for (const auto& [key, entry] : map_of(language).entries) {
      if (key == "warning_details") {
        // ASSERT stops before get, which would throw if this entry were a text.
        ASSERT_TRUE(std::holds_alternative<std::vector<std::string>>(entry)) << language;
        EXPECT_EQ(std::get<std::vector<std::string>>(entry).size(), 5u) << language;
      } else {
        EXPECT_TRUE(std::holds_alternative<std::string>(entry)) << language << " " << key;
      }
    }
  }
}

TEST(TextTable, RawFileIsCanonicalWithNoRepeatedKey) {
  // The loader refuses a key that stands twice in one language; a repeat would also make
  // the file differ from its own canonical form, which the parser keeps one of.
  EXPECT_NO_THROW(parse_translations(raw_table()));
  // ordered_json keeps the file's key order. Dumping with an indent of 2 blanks and no ASCII
  // escaping, plus a final newline, must give the file back byte for byte, so any other spacing or
  // escaping in it fails.
  const auto parsed = nlohmann::ordered_json::parse(raw_table());
  EXPECT_EQ(parsed.dump(2, ' ', false) + "\n", raw_table());
}

// Pins each English text that has a positional field word for word; the loops below then check
// from the loaded maps that no other English text has one.
TEST(TextTable, PositionalPlaceholders) {
  // Every English text with "{}", and the only ones.
  const std::pair<std::string, std::string> texts[] = {
      {"language_saved", "Language set to {}."},
      {"config_file_created", "User configuration file created at {}"},
      {"setup_guide_error", "Setup guide error: {}"},
      {"fetch_config_failed", "Failed to fetch configuration: {}"},
      {"unexpected_error", "Unexpected error: {}"},
      {"language_changed_success", "Language changed to {} successfully."},
      {"language_change_error", "Error changing language: {}"},
      {"api_connection_failed", "API connection test failed: HTTP {}"},
      {"response_content", "Response content: {}"},
      {"api_test_error", "API test error: {}"},
      {"config_location", "Configuration file location: {}"},
      {"config_error", "Configuration error: {}"},
      {"wizard_error", "Error running setup guide: {}"},
      {"total_dirs_files", "Total: {} directories, {} files"},
      {"display_analysis_error", "Error displaying analysis results: {}"},
      {"ai_response_format_error", "✗ AI response format error, unable to parse JSON: {}"},
      {"original_response", "Original response: {}..."},
      {"ai_analysis_failed", "✗ AI analysis failed: {}"},
      {"ai_prompt_header",
       "Please analyze all files and directories in the current directory \"{}\" and reply in the "
       "following JSON format:"},
      {"api_connection_failed_http", "API connection test failed: HTTP {}"},
      {"response_content_colon", "Response content: {}"},
      {"config_file_location", "# Configuration file location: {}"},
      {"config_saved_to", "Configuration saved to: {}"},
      {"enter_api_base_url", "Please enter API base URL ({})"},
      {"config_error_line", "Configuration process error: {}"},
      {"api_call_failed", "API call failed: {}"},
      {"ai_reply_too_large", "The reply is larger than {} MiB; its transfer was stopped"},
      {"get_models_failed", "Failed to get model list: {}"},
      {"api_response_colon", "API response: {}"},
      {"error_colon", "Error: {}"},
      {"git_not_top_directory",
       "The current directory is inside the Git repository {}: zerv runs from the repository's "
       "top directory. Change to it and run the command again."},
      {"git_reset_error", "Error resetting to last commit: {}"},
      {"git_history_error", "Error loading commit history: {}"},
      {"git_push_error", "Error pushing to remote: {}"},
      {"git_commit_error", "Error during commit: {}"},
      {"git_commit_diff_error", "Error getting git diff: {}"},
      {"git_commit_ai_error", "Error generating commit message with AI: {}"},
      {"git_copy_diff_success", "Diff copied to clipboard! ({} lines)"},
      {"git_copy_diff_error", "Error copying diff: {}"},
      {"git_copy_diff_commit_not_found", "Commit not found: {}"},
      {"error_type", "Error type: {}"},
      {"error_content", "Error content: {}"},
      {"parse_api_response_failed", "Failed to parse API response: {}, Original response: {}"},
      {"scanned_files_count", "Number of files scanned: {}"},
      {"total_comments_extracted", "Total comments extracted: {}"},
      {"results_saved_to", "Results saved to: {}"},
      {"comment_extraction_error", "Error during comment extraction: {}"},
      {"files_modified_count", "Number of files modified: {}"},
      {"comments_injected_count", "Total comments injected: {}"},
      {"comment_injection_interrupted", "Interrupted. Files written before the interrupt: {}"},
      {"comment_injection_error", "Error during comment injection: {}"},
      {"comment_files_progress", "{} of {} files"},
      {"comment_file_path", "Comments file path: {}"},
      {"processing_file", "Processing file: {}"},
      {"skipping_multiline_comment", "Skipping multi-line comment at line {}"},
      {"injecting_comment", "Injecting comment at line {}"},
      {"file_not_found", "File not found: {}"},
      {"line_out_of_range", "Line {} is out of range for file {}"},
      {"brief_forge_files_count", "Found {} files (excluding .gitignore patterns)"},
      {"brief_forge_json_parse_error", "Failed to parse AI response as JSON: {}"},
      {"brief_forge_analysis_error", "Error during analysis: {}"},
      {"brief_forge_read_count", "Successfully read {} files"},
      {"brief_forge_read_file_error", "Failed to read file {}: {}"},
      {"brief_forge_generation_error", "Error during prompt generation: {}"},
      {"brief_forge_saved_as_md", "Answer has been saved to {} file!"},
      {"brief_forge_gitignore_load_error", "Failed to load .gitignore: {}"},
      {"brief_forge_max_files_exceeded",
       "Too many files selected ({} files). Maximum limit is 10 files."},
      {"brief_forge_reading_limited", "Reading first {} files only."},
      {"brief_forge_too_many_files", "Too many files selected ({}). Limiting to 10 files."},
      {"brief_forge_diff_summary", "Diff contains {} lines"},
      {"brief_forge_md_deleted", "File {} has been deleted"},
      {"brief_forge_md_delete_error", "Failed to delete file: {}"},
  };
  // Collects the keys of the pinned list, to be compared with the keys found by scanning the map.
  std::set<std::string> expected_keys;
  for (const auto& [key, english] : texts) {
    expected_keys.insert(key);
    // Looked up as stored, not through t, so no filling or escaping touches the comparison.
    EXPECT_EQ(text_of("en", key), english) << key;
  }
  std::set<std::string> english_keys, chinese_keys, two_fields;
  // Scans the whole loaded English map, not just the pinned list, so a new text with {} anywhere
  // fails the set comparison.
  for (const auto& [key, entry] : map_of("en").entries) {
    // get_if gives null for the list entry, which has no single text to count in.
    const auto* text = std::get_if<std::string>(&entry);
    if (!text || count_of(*text, "{}") == 0) continue;
    english_keys.insert(key);
    // Exactly five texts take two positional fields; a caller passing one of them a single
    // argument gets the text back unfilled.
    if (count_of(*text, "{}") == 2) two_fields.insert(key);
  }
  // Chinese texts are only counted here, since their wording is not pinned.
  for (const auto& [key, entry] : map_of("zh").entries) {
    const auto* text = std::get_if<std::string>(&entry);
    if (text && count_of(*text, "{}") > 0) chinese_keys.insert(key);
  }
  EXPECT_EQ(english_keys, expected_keys);
  // All 72 listed texts and no others have a field. Chinese has 70 because two of the four
  // English-only keys, the file-limit messages, hold a field.
  EXPECT_EQ(english_keys.size(), 72u);
  EXPECT_EQ(chinese_keys.size(), 70u);
  EXPECT_EQ(two_fields, (std::set<std::string>{"total_dirs_files", "parse_api_response_failed",
                                               "line_out_of_range", "brief_forge_read_file_error",
                                               "comment_files_progress"}));
}

// For each Chinese key except the list, both languages must have the same brace pairs in the same
// order, and every brace must belong to a pair. The pairs must be bare {} except in the three
// texts with literal braces or named fields.
TEST(TextTable, BothLanguagesHaveTheSameFields) {
  // These two hold braces that are text for the reader, not fields: an example message and the
  // names of the template placeholders.
  const std::set<std::string> literal_braces = {"messages_list", "prompt_placeholder_explain"};
  // Walking the Chinese keys leaves out the four English-only ones, which have no Chinese text to
  // compare.
  for (const auto& key : map_of("zh").keys) {
    if (key == "warning_details") continue;
    // text_of throws for the list, which is why warning_details is skipped just above.
    const std::string& english = text_of("en", key);
    const std::string& chinese = text_of("zh", key);
    EXPECT_EQ(brace_fields(chinese), brace_fields(english)) << key;
    // Counting single braces against the pairs catches a stray one that brace_fields skips or
    // swallows: in a } b, count_of finds one closing brace but brace_fields finds no pair.
    EXPECT_EQ(count_of(english, "{"), brace_fields(english).size()) << key;
    EXPECT_EQ(count_of(english, "}"), brace_fields(english).size()) << key;
    // These three are exempt from the bare {} rule, but the line above still compares their pairs
    // across languages.
    if (literal_braces.contains(key) || key == "git_history_page_info") continue;
    for (const auto& field : brace_fields(english)) EXPECT_EQ(field, "{}") << key;
  }
  // The page text is checked on its own because its fields are named, and the names and their
  // order must stay fixed.
  const std::vector<std::string> page_fields{"{current_page}", "{total_pages}", "{total_commits}"};
  EXPECT_EQ(brace_fields(text_of("en", "git_history_page_info")), page_fields);
}

// Each row is looked up through Lingua with the exact code en or zh, so it checks the loaded maps
// as callers reach them. yes is lower case in English while No is capitalised, and the title rows
// are the same in both languages.
TEST(TextTable, RowsWithExactWording) {
  struct Row {
    std::string language, key, text;
  };
  const Row rows[] = {
      {"en", "yes", "yes"},
      {"zh", "yes", "是"},
      {"en", "no", "No"},
      {"zh", "no", "否"},
      {"en", "info", "ℹ️  Info"},
      {"zh", "info", "ℹ️  信息"},
      {"en", "warning", "Warning"},
      {"zh", "warning", "警告"},
      {"en", "hello", "Hello"},
      {"zh", "hello", "你好"},
      {"en", "setup_guide_subtitle",
       "Guide users to configure AI API related environment variables"},
      {"en", "wizard_not_found", "Setup guide file not found"},
      {"en", "starting_setup_guide", "\nStarting setup guide..."},
      {"zh", "starting_setup_guide", "\n正在启动配置向导..."},
      {"en", "zerv_quick_setup", "ZERV - Quick Setup"},
      {"zh", "zerv_quick_setup", "ZERV - Quick Setup"},
      {"en", "title", "ZERV - Trevanic"},
      {"zh", "title", "ZERV - Trevanic"},
      {"zh", "app_description", "Trevanic"},
      {"en", "main_menu_title", "ZERV Main Menu"},
      {"zh", "main_menu_title", "ZERV 主菜单"},
      {"en", "setup_guide_title", "ZERV Setup Guide"},
      {"zh", "setup_guide_title", "ZERV 配置向导"},
      {"en", "brief_forge", "Brief Forge"},
      {"zh", "brief_forge_title", "提示词增强"},
      {"en", "vcs_tasks", "VCS Tasks"},
      {"zh", "vcs_tasks", "Git 操作"},
      {"en", "git_menu_title", "VCS Tasks Menu"},
      {"zh", "git_menu_title", "Git 操作菜单"},
      {"zh", "inject_comments_desc", "从.zerv/comments.json将注释注入回源文件"},
      {"zh", "no_comments_file_found", ".zerv目录中未找到comments.json文件。"},
      {"en", "invalid_menu_choice", "Invalid choice. Please try again."},
      {"zh", "invalid_menu_choice", "无效选择。请重试。"},
      {"zh", "total_dirs_files", "总计: {} 个目录, {} 个文件"},
      {"zh", "parse_api_response_failed", "解析API响应失败: {}, 原始响应: {}"},
      {"zh", "line_out_of_range", "行号 {} 超出文件 {} 的范围"},
      {"zh", "brief_forge_read_file_error", "读取文件 {} 失败: {}"},
      {"zh", "git_history_page_info",
       "第 {current_page} 页，共 {total_pages} 页（总计 {total_commits} 个提交）"},
      {"zh", "messages_list", "消息列表，格式为[{\"role\": \"user\", \"content\": \"hello\"}]"},
      {"en", "warning_prompt", "Type \"CONFIRM\" to proceed with comment injection: "},
      {"en", "backup_recommendation",
       "⚠️  Please create a backup of your code before this operation!"},
  };
  // t with no arguments returns a text that has fields as stored, which is how the rows with {} or
  // named fields are compared.
  for (const auto& row : rows) {
    EXPECT_EQ(Lingua(row.language).t(row.key), row.text) << row.language << " " << row.key;
  }
}

// The Chinese list is read through both t_list and get, so both paths must return the stored list
// unchanged.
TEST(TextTable, WarningDetailsInBothLanguages) {
  const std::vector<std::string> english{
      "• This will overwrite existing comments in your source files",
      "• Only single-line comments (with specific line numbers) will be injected",
      "• Multi-line comment ranges (like \"1-3\") will be ignored",
      "• This operation is IRREVERSIBLE and may damage your code",
      "• Please backup your code before proceeding"};
  const std::vector<std::string> chinese{
      "• 此操作将覆盖源文件中的现有注释", "• 只有单行注释（具体行号）会被注入",
      "• 多行注释范围（如\"1-3\"）将被忽略", "• 此操作是不可逆的，可能损坏您的代码",
      "• 操作前请备份您的代码"};
  EXPECT_EQ(Lingua("en").t_list("warning_details"), english);
  EXPECT_EQ(Lingua("zh").t_list("warning_details"), chinese);
  EXPECT_EQ(std::get<std::vector<std::string>>(Lingua("zh").get("warning_details")), chinese);
}

// A Chinese lookup of an English-only key gives the key, not the English text. The English text of
// files is the word files itself, so that row alone cannot tell a found text from a missing key;
// the brief_forge_file_count row can.
TEST(TextTable, FileLimitTexts) {
  EXPECT_EQ(Lingua("en").t("brief_forge_reading_limited", {8}), "Reading first 8 files only.");
  EXPECT_EQ(Lingua("zh").t("brief_forge_reading_limited", {8}), "brief_forge_reading_limited");
  EXPECT_EQ(Lingua("en").t("brief_forge_max_files_exceeded", {12}),
            "Too many files selected (12 files). Maximum limit is 10 files.");
  EXPECT_EQ(Lingua("en").t("files"), "files");
  EXPECT_EQ(Lingua("en").t("brief_forge_file_count"), "Files count");
}

// Blanks and line breaks at the ends of texts are part of what callers print, so each group below
// is checked in both languages. The groups are a leading line break, a two-blank indent, a
// five-blank indent, the comment marker, and a colon and blank where the answer follows on the
// same line.
TEST(TextTable, LeadingAndTrailingCharactersAreKept) {
  for (const std::string language : {"en", "zh"}) {
    for (const std::string key :
         {"starting_setup_guide", "git_commit_potential_issues", "git_commit_warning_header"}) {
      EXPECT_EQ(text_of(language, key).front(), '\n') << language << " " << key;
    }
    for (const std::string key : {"enter_empty_line_end", "enter_empty_line_skip"}) {
      EXPECT_TRUE(text_of(language, key).starts_with("  ")) << language << " " << key;
    }
    for (const std::string key : {"api_provider_url", "api_provider_models"}) {
      const std::string& text = text_of(language, key);
      // text[5] not being a blank means exactly five leading blanks, no more.
      EXPECT_TRUE(text.starts_with("     ") && text[5] != ' ') << language << " " << key;
    }
    // The comment lines of the settings file.
    for (const std::string key :
         {"ai_api_config_file", "generated_by_wizard", "config_file_location", "ai_api_key_comment",
          "ai_api_url_comment", "ai_model_name_comment"}) {
      // A leading hash makes the settings parser skip these lines as comments when the file is
      // read back.
      EXPECT_TRUE(text_of(language, key).starts_with("# ")) << language << " " << key;
    }
    // Prompts that the caller answers on the same line.
    for (const std::string key :
         {"git_copy_diff_select_option", "git_history_enter_command", "git_reset_confirm",
          "git_commit_prompt_accept", "git_copy_diff_enter_number", "warning_prompt"}) {
      EXPECT_TRUE(text_of(language, key).ends_with(": ")) << language << " " << key;
    }
  }
}

// The address in api_url_example is the base URL. Dropping its first six characters, the e.g. with
// its comma and blank, leaves the address, which must reappear in the English provider line and in
// both Chinese texts.
TEST(TextTable, ProviderAddresses) {
  // ASSERT stops the test here, because substr(6) below would take the wrong part if the prefix
  // differed.
  const std::string& example = text_of("en", "api_url_example");
  ASSERT_TRUE(example.starts_with("e.g., https://") && example.ends_with("/v1")) << example;
  const std::string base_url = example.substr(6);
  EXPECT_EQ(text_of("en", "api_provider_url"), "     URL: " + base_url);

  struct Note {
    std::string key, before, after;
  };
  // Each provider note is fixed wording around a host name. The host is cut out using the lengths
  // of the text before and after it; it must be one word containing a dot and must appear in the
  // Chinese note of the same key.
  const Note notes[] = {{"openai_note", "Requires API key from ", ""},
                        {"claude_note", "API key from ", ""},
                        {"gemini_note", "Get API key from ", " or use Vertex AI"}};
  for (const auto& note : notes) {
    const std::string& text = text_of("en", note.key);
    ASSERT_TRUE(text.starts_with(note.before) && text.ends_with(note.after)) << text;
    // Both lengths are taken off, so for the note with trailing words only the host remains; for
    // the other two the after text is empty and only the front is removed.
    const std::string host =
        text.substr(note.before.size(), text.size() - note.before.size() - note.after.size());
    // A blank would mean the cut took in part of the wording, and a missing dot would mean it
    // holds no host.
    EXPECT_EQ(host.find(' '), std::string::npos) << host;
    EXPECT_NE(host.find('.'), std::string::npos) << host;
    // The Chinese note need only contain the host somewhere, since its wording around it differs.
    EXPECT_NE(text_of("zh", note.key).find(host), std::string::npos) << note.key;
  }
  // The base URL must also appear somewhere inside both Chinese texts.
  for (const std::string key : {"api_url_example", "api_provider_url"}) {
    EXPECT_NE(text_of("zh", key).find(base_url), std::string::npos) << key;
  }
}

// A text meant to be cut must give at least two lines, each starting with a bullet and a blank; a
// text shown whole must hold no newline at all.
TEST(TextTable, CatalogueBodiesSplitIntoBulletLines) {
  // The provider catalogue cuts these texts at line ends, one bullet a line...
  const std::string split[] = {"openai_features", "openai_pricing", "openai_models",
                               "azure_features",  "azure_pricing",  "claude_features",
                               "claude_pricing",  "claude_models",  "gemini_features",
                               "gemini_pricing",  "gemini_context", "gemini_models"};
  // ...and shows these whole, on one line.
  const std::string whole[] = {"openai_context", "azure_context", "claude_context",
                               "azure_models",   "openai_note",   "azure_note",
                               "claude_note",    "gemini_note",   "refer_provider_docs_note"};
  for (const std::string language : {"en", "zh"}) {
    for (const auto& key : split) {
      // lines_of keeps a final empty line after a trailing newline, and that empty line would fail
      // the bullet check.
      const auto lines = lines_of(text_of(language, key));
      // At least two lines, so a text that lost its line breaks fails here even if it starts with
      // a bullet.
      EXPECT_GE(lines.size(), 2u) << language << " " << key;
      for (const auto& line : lines) {
        EXPECT_TRUE(line.starts_with("• ")) << language << " " << key << ": " << line;
      }
    }
    for (const auto& key : whole) {
      // A newline in one of these would break the single line it is shown on.
      EXPECT_EQ(text_of(language, key).find('\n'), std::string::npos) << language << " " << key;
    }
  }
}

// Both languages have sixteen lines; the first two and the last English lines are pinned, from the
// heading through {header} to {instructions}.
TEST(TextTable, PlaceholderExplanationLines) {
  const auto english = lines_of(text_of("en", "prompt_placeholder_explain"));
  const auto chinese = lines_of(text_of("zh", "prompt_placeholder_explain"));
  // ASSERT stops the test on a wrong count, since front, back and index 1 are read next.
  ASSERT_EQ(english.size(), 16u);
  EXPECT_EQ(chinese.size(), 16u);
  EXPECT_EQ(english.front(), "Important: Use the following placeholders in your template:");
  EXPECT_EQ(english[1], "- {header}: Project header");
  EXPECT_EQ(english.back(), "- {instructions}: Analysis instructions");
  // Literal braces: the lookup gives the text back as stored.
  EXPECT_EQ(Lingua("en").t("prompt_placeholder_explain", {"x"}),
            text_of("en", "prompt_placeholder_explain"));
}

// The English text ends with fixed wording and the Chinese one starts and ends with it, so the
// tool's name sits in between. Each language must name the clipboard tool in both rows, and the
// copy-error row must also carry the command that installs it.
TEST(TextTable, ClipboardRowsNameTheTools) {
  EXPECT_TRUE(text_of("en", "brief_forge_cliptool_not_installed")
                  .ends_with(" is not installed. Cannot copy to clipboard automatically."));
  const std::string& chinese = text_of("zh", "brief_forge_cliptool_not_installed");
  EXPECT_TRUE(chinese.starts_with("未安装 ") && chinese.ends_with("。无法自动复制到剪贴板。"))
      << chinese;
  for (const std::string language : {"en", "zh"}) {
    for (const std::string key :
         {"git_copy_diff_cliptool_error", "brief_forge_cliptool_not_installed"}) {
      // Checked in both languages, so a translation that drops the tool name fails.
      EXPECT_NE(text_of(language, key).find("xclip"), std::string::npos) << language << " " << key;
    }
    // Only the copy-error row must carry the install command.
    EXPECT_NE(text_of(language, "git_copy_diff_cliptool_error").find("sudo apt install xclip"),
              std::string::npos)
        << language;
  }
}

}  // namespace
}  // namespace zerv::lingua
