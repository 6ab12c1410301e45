// Phase 1: the AI chooses the project files that matter for the task.
#include <malloc.h>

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
constexpr std::string_view kDefinitionSeparator = ", ";
constexpr std::string_view kCommentSeparator = " | ";
constexpr std::string_view kSelectionHead = "用户任务提示词：\n";
constexpr std::string_view kSelectionListHead = "\n\n项目文件列表（包含定义和注释信息）：\n";
// What the request holds beside the user message: the system message and the settings.
constexpr std::size_t kRequestRoom = std::size_t{64} << 10;
constexpr std::string_view kSelectionTail = "\n\n请分析并返回需要查看的文件路径。";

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

// The size of the texts of `items` with `separator` between them.
std::size_t joined_size(const std::vector<std::string>& items, std::string_view separator) {
  std::size_t size = items.empty() ? 0 : separator.size() * (items.size() - 1);
  for (const std::string& item : items) size += item.size();
  return size;
}

void append_joined(std::string& out, const std::vector<std::string>& items,
                   std::string_view separator) {
  for (std::size_t i = 0; i < items.size(); ++i) {
    if (i > 0) out += separator;
    out += items[i];
  }
}

// One file's block of the list as the AI reads it; blocks are parted by a blank line.
void append_file_block(std::string& out, const FileInfo& info) {
  out += kFileMark;
  out += info.path;
  if (!info.definitions.empty()) {
    out += '\n';
    out += kDefinitionsLabel;
    append_joined(out, info.definitions, kDefinitionSeparator);
  }
  if (!info.comments.empty()) {
    out += '\n';
    out += kCommentsLabel;
    append_joined(out, info.comments, kCommentSeparator);
  }
}

// Freed records are handed back to the system each time this much text has been written:
// a smaller list is not worth the time that takes.
constexpr std::size_t kReleaseEvery = std::size_t{4} << 20;

// Writes the list into `out` as the AI reads it, releasing each record once written: on a
// large project the records take more room than their text, and list and text are not held
// whole at once. The freed blocks of the records are small and scattered among others, so
// they are handed back to the system as the text grows, not kept by the allocator.
void move_file_list_into(std::string& out, std::vector<FileInfo>& file_list) {
  std::size_t released_at = out.size();
  for (std::size_t i = 0; i < file_list.size(); ++i) {
    if (i > 0) out += "\n\n";
    append_file_block(out, file_list[i]);
    file_list[i] = FileInfo{};
    if (out.size() - released_at >= kReleaseEvery) {
      ::malloc_trim(0);
      released_at = out.size();
    }
  }
  std::vector<FileInfo>().swap(file_list);
}

// The number of bytes of the list's text, so that it is written into one buffer of its
// final size.
std::size_t formatted_size(const std::vector<FileInfo>& file_list) {
  std::size_t size = file_list.empty() ? 0 : 2 * (file_list.size() - 1);
  for (const FileInfo& info : file_list) {
    size += kFileMark.size() + info.path.size();
    if (!info.definitions.empty()) {
      size += 1 + kDefinitionsLabel.size() + joined_size(info.definitions, kDefinitionSeparator);
    }
    if (!info.comments.empty()) {
      size += 1 + kCommentsLabel.size() + joined_size(info.comments, kCommentSeparator);
    }
  }
  return size;
}

}  // namespace

std::string BriefForge::_format_file_list_for_ai(const std::vector<FileInfo>& file_list) {
  std::string out;
  out.reserve(formatted_size(file_list));
  for (std::size_t i = 0; i < file_list.size(); ++i) {
    if (i > 0) out += "\n\n";
    append_file_block(out, file_list[i]);
  }
  return out;
}

std::optional<std::vector<Json>> BriefForge::_ask_ai_for_files(
    const std::string& user_prompt, std::vector<FileInfo> file_list) const {
  try {
    chat_gateway::ChatGateway gateway = chat_gateway::create_chat_gateway();
    const std::string_view lang_instruction =
        detail::chinese_interface() ? "请用中文回复。" : "Please respond in English.";
    std::string system_prompt(prompts::FILE_SELECTION_SYSTEM_PROMPT);
    system_prompt += lang_instruction;
    system_prompt += '\n';
    // The list is written once, into the message, which then moves on into the request. The
    // message's buffer leaves room for the request around it and for the escapes of its JSON
    // form, so that it becomes the request body in place (room never written is never
    // taken from the system).
    const std::size_t message_size = kSelectionHead.size() + user_prompt.size() +
                                     kSelectionListHead.size() + formatted_size(file_list) +
                                     kSelectionTail.size();
    std::string user_message;
    user_message.reserve(message_size + message_size / 4 + kRequestRoom);
    user_message += kSelectionHead;
    user_message += user_prompt;
    user_message += kSelectionListHead;
    move_file_list_into(user_message, file_list);
    user_message += kSelectionTail;
    const auto response =
        detail::send_chat(gateway, std::move(system_prompt), std::move(user_message), 0.3);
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
