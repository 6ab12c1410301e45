// Phase 1: the AI chooses the project files that matter for the task.
#include <fmt/format.h>
#include <fmt/ranges.h>

#include "brief/ai_exchange.h"
#include "brief/brief_forge.h"
#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/json.h"

namespace zerv::brief_forge {
namespace {

using lingua::t;
using platform::print;

constexpr std::string_view kFileMark = "\U0001F4C4 ";
constexpr std::string_view kDefinitionsLabel = "  \u251c\u2500 定义: ";
constexpr std::string_view kCommentsLabel = "  \u2514\u2500 注释: ";

// JSON's falsy values: null, false, zero, "", [] and {}.
bool is_empty_value(const Json& value) {
  switch (value.type()) {
    case Json::value_t::null:
      return true;
    case Json::value_t::boolean:
      return !value.get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return value.get<double>() == 0.0;
    case Json::value_t::string:
      return value.get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return value.empty();
    default:
      return false;
  }
}

}  // namespace

std::string BriefForge::_format_file_list_for_ai(const std::vector<FileInfo>& file_list) {
  std::string out;
  for (std::size_t i = 0; i < file_list.size(); ++i) {
    const FileInfo& info = file_list[i];
    if (i > 0) out += "\n\n";
    out += kFileMark;
    out += info.path;
    if (!info.definitions.empty()) {
      out += '\n';
      out += kDefinitionsLabel;
      out += fmt::to_string(fmt::join(info.definitions, ", "));
    }
    if (!info.comments.empty()) {
      out += '\n';
      out += kCommentsLabel;
      out += fmt::to_string(fmt::join(info.comments, " | "));
    }
  }
  return out;
}

std::optional<std::vector<Json>> BriefForge::_ask_ai_for_files(
    const std::string& user_prompt, const std::vector<FileInfo>& file_list) const {
  try {
    chat_gateway::ChatGateway gateway = chat_gateway::create_chat_gateway();
    const std::string_view lang_instruction =
        detail::chinese_interface() ? "请用中文回复。" : "Please respond in English.";
    const std::string formatted_file_list = _format_file_list_for_ai(file_list);
    std::string system_prompt(prompts::FILE_SELECTION_SYSTEM_PROMPT);
    system_prompt += lang_instruction;
    system_prompt += '\n';
    const std::string user_message = "用户任务提示词：\n" + user_prompt +
                                     "\n\n项目文件列表（包含定义和注释信息）：\n" +
                                     formatted_file_list + "\n\n请分析并返回需要查看的文件路径。";
    const auto response = detail::send_chat(gateway, std::move(system_prompt), user_message, 0.3);
    const std::optional<std::string> content = detail::first_reply_text(response);
    if (!content) {
      print(t("ai_response_error"));
      return std::nullopt;
    }
    const std::string cleaned_content = detail::strip_code_fence(*content);
    Json result;
    try {
      // The JSON reader would pass over a byte-order mark; a reply that starts with one is
      // not plain JSON.
      if (cleaned_content.starts_with("\xEF\xBB\xBF")) {
        throw std::runtime_error("unexpected UTF-8 byte-order mark at the start");
      }
      result = platform::parse_outside_json_or_throw<Json>(cleaned_content);
    } catch (const std::exception& error) {
      print(t("brief_forge_json_parse_error", error.what()));
      return std::nullopt;
    }
    if (!result.is_object()) {
      throw std::runtime_error("the reply is a JSON " + std::string(result.type_name()) +
                               ", not an object");
    }
    const auto found = result.find("files");
    const Json files = found == result.end() ? Json::array() : *found;
    if (is_empty_value(files)) {
      print(t("brief_forge_no_files_selected"));
      return std::nullopt;
    }
    if (!files.is_array()) {
      throw std::runtime_error("\"files\" must be a list, not a " + std::string(files.type_name()));
    }
    return std::vector<Json>(files.begin(), files.end());
  } catch (const std::exception& error) {
    print(t("brief_forge_analysis_error", error.what()));
    return std::nullopt;
  }
}

}  // namespace zerv::brief_forge
