// What the user can do with a result: copy it, cancel, save it as a Markdown note named by
// the AI, or retry with a new prompt and mode.
#include <errno.h>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <unistd.h>

#include <climits>
#include <cstring>

#include "brief/ai_exchange.h"
#include "brief/dialogue.h"
#include "localisation/lingua.h"
#include "platform/clipboard.h"
#include "platform/console.h"
#include "platform/files.h"
#include "platform/outside_text.h"
#include "platform/text.h"

namespace zerv::brief_forge::detail {
namespace {

using lingua::t;
using platform::print;

constexpr std::string_view kDefaultNoteName = "ai-answer.md";
constexpr std::size_t kNamePromptCut = 500;  // code points of the answer sent for its name
constexpr std::size_t kMaxNoteCopies = 1000;

// The lines of a file-name request message, joined by a line end and 20 blanks.
std::string indented_lines(std::initializer_list<std::string_view> lines) {
  return fmt::to_string(fmt::join(lines, "\n" + std::string(20, ' ')));
}

// The file name the AI proposes for `answer`, or the default name when the reply has no
// choice.
std::string ask_note_name(const std::string& answer) {
  chat_gateway::ChatGateway client = chat_gateway::create_chat_gateway();
  const std::string_view lang_sentence = chinese_interface()
                                             ? "请用中文生成一个简洁的文件名。"
                                             : "Please generate a concise filename in English.";
  const std::string system_text = indented_lines({
      "你是一个文件名生成助手。用户要求将AI的回答保存为Markdown文件。",
      "请根据回答的内容，生成一个简洁、描述性的Markdown文件名（不包含.md后缀）。",
      "文件名要求：",
      "1. 简洁明了，反映内容主题",
      "2. 使用连字符（-）连接单词，不要空格",
      "3. 全部使用小写字母",
      "4. 不超过4-5个单词",
      "5. 只返回文件名，不要其他任何内容",
      "",
      lang_sentence,
  });
  const std::string excerpt = platform::cp_cut(answer, kNamePromptCut);
  const std::string user_text = indented_lines({
      "请将以下AI回答内容生成一个合适的文件名：",
      "",
      excerpt,
      "",
      "只返回文件名（不包含.md后缀）。",
  });
  const auto response = send_chat(client, system_text, user_text, 0.3);
  const std::optional<std::string> content = first_reply_text(response);
  if (!content) {
    print("生成文件名失败，使用默认文件名...");
    return std::string(kDefaultNoteName);
  }
  return note_name_from_reply(*content);
}

// Offers to delete the note just written.
void offer_note_deletion(const std::string& name) {
  print("\n" + t("brief_forge_md_saved_action"));
  print("1. " + t("brief_forge_md_delete_after_read"));
  print("2. " + t("brief_forge_md_keep"));
  while (true) {
    const std::string answer =
        platform::strip(platform::input("\n" + t("brief_forge_md_action_prompt") + " [1/2]: "));
    if (answer == "1") {
      if (::unlink(name.c_str()) == 0) {
        print(t("brief_forge_md_deleted", name));
      } else {
        print(t("brief_forge_md_delete_error",
                "cannot remove " + name + ": " + std::strerror(errno)));
      }
      return;
    }
    if (answer == "2" || answer.empty()) return;
    print(t("invalid_choice"));
  }
}

// The retry's diff: staged, else unstaged, else the empty text; nothing after a failure,
// which the query has reported. Nothing else is said either way.
std::optional<std::string> quiet_diff() {
  std::optional<std::string> diff = review_diff(Staging::staged);
  if (!diff || has_changes(diff)) return diff;
  diff = review_diff(Staging::unstaged);
  if (!diff || has_changes(diff)) return diff;
  return std::string();
}

// Removes blanks, quotes and backticks around `name`.
std::string_view unquoted(std::string_view name) {
  constexpr std::string_view kMarks[] = {"\"", "'", "`", "\u201c", "\u201d", "\u2018", "\u2019"};
  for (bool changed = true; changed;) {
    changed = false;
    name = platform::strip_view(name);
    for (const std::string_view mark : kMarks) {
      if (name.starts_with(mark)) {
        name.remove_prefix(mark.size());
        changed = true;
      }
      if (name.ends_with(mark)) {
        name.remove_suffix(mark.size());
        changed = true;
      }
    }
  }
  return name;
}

// Removes a leading label such as "Filename: " or "文件名：": words of letters and blanks
// before a colon that a blank follows, or before a full-width colon.
std::string_view without_label(std::string_view name) {
  constexpr std::string_view kWideColon = "\uff1a";
  std::size_t end = 0;
  std::size_t rest = 0;
  for (std::size_t pos = 0; pos < name.size();) {
    const std::size_t start = pos;
    const char32_t c = platform::next_code_point(name, pos);
    if (c == ':' && pos < name.size() && (name[pos] == ' ' || name[pos] == '\t')) {
      end = start;
      rest = pos;
      break;
    }
    if (name.substr(start, pos - start) == kWideColon) {
      end = start;
      rest = pos;
      break;
    }
    const bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == ' ' || c >= 0x80;
    if (!letter) return name;
  }
  if (end == 0 || platform::strip_view(name.substr(rest)).empty()) return name;
  return name.substr(rest);
}

}  // namespace

std::string note_name_from_reply(std::string_view reply) {
  const std::string fenceless = strip_code_fence(reply);
  std::string_view bare = unquoted(without_label(unquoted(fenceless)));
  if (bare.ends_with(".md")) bare = unquoted(bare.substr(0, bare.size() - 3));
  // What shows nothing or reorders the name as shown ("invoice\u202egpj.exe" reads as
  // "invoiceexe.jpg") goes first, so the name created reads as it is.
  std::string name = platform::without_invisible_characters(bare);
  if (!name.ends_with(".md")) name += ".md";
  const std::size_t separator = name.find_last_of("/\\");
  if (separator != std::string::npos) name.erase(0, separator + 1);
  // The name must stay a plain, visible file in the working directory: no hidden or
  // dot-dot names, no control characters. The bare ".md" of an empty reply stays.
  if (name != ".md" && (name.starts_with('.') || platform::has_control_code_point(name))) {
    return std::string(kDefaultNoteName);
  }
  // The stem is cut at a character boundary so that even its last numbered variant
  // ("<stem>-1000.md") fits the file system's limit for one name.
  const std::size_t stem_limit = NAME_MAX - 4 - std::to_string(kMaxNoteCopies).size();
  if (name.size() - 3 > stem_limit) {
    std::size_t cut = 0;
    for (std::size_t pos = 0;; cut = pos) {
      platform::next_code_point(name, pos);
      if (pos > stem_limit) break;
    }
    name.erase(cut, name.size() - 3 - cut);
  }
  return name;
}

std::string write_note(const std::string& name, const std::string& answer) {
  const std::string content = "# AI Answer\n\n" + answer + "\n";
  if (platform::create_new_file(name, content)) return name;
  const std::string stem = name.substr(0, name.size() - 3);  // every note name ends in ".md"
  for (std::size_t copy = 2; copy <= kMaxNoteCopies; ++copy) {
    std::string candidate = stem + "-" + std::to_string(copy) + ".md";
    if (platform::create_new_file(candidate, content)) return candidate;
  }
  throw platform::FileError("cannot write " + name + ": every free variant of the name is taken");
}

bool copy_action(const std::string& enhanced_prompt) {
  try {
    // The AI's text is pasted elsewhere later: its terminal escapes stay behind.
    platform::copy_to_clipboard(platform::without_control_characters(enhanced_prompt));
  } catch (const platform::ClipboardUnavailable&) {
    print(t("brief_forge_cliptool_not_installed"));
    print(t("brief_forge_manual_copy"));
    return false;
  }
  print(t("brief_forge_copied"));
  return true;
}

void cancel_action() { print(t("brief_forge_cancelled")); }

void save_action(const std::string& enhanced_prompt) {
  // The note is read in a terminal too: the AI's text goes in without its escapes.
  const std::string answer = platform::without_control_characters(enhanced_prompt);
  const std::string name = write_note(ask_note_name(answer), answer);
  print(t("brief_forge_saved_as_md", name));
  offer_note_deletion(name);
}

std::optional<std::string> retry_action(const BriefForge& enhancer,
                                        const std::string& user_prompt) {
  print("\n" + t("brief_forge_retry_prompt"));
  const std::string answer =
      platform::strip(platform::input(t("brief_forge_new_prompt_label") + " "));
  const std::string retry_prompt = answer.empty() ? user_prompt : answer;
  const std::string mode = choose_mode();
  print("\n" + t("brief_forge_retrying"));
  const auto selected_files = enhancer._ask_ai_for_files(retry_prompt, enhancer._get_file_list());
  const FileContents file_contents =
      enhancer._read_files_content(selected_files ? *selected_files : std::vector<Json>{});
  if (file_contents.empty()) {
    print(t("brief_forge_retry_failed"));
    return std::nullopt;
  }
  const std::optional<std::string> git_diff =
      is_review_mode(mode) ? quiet_diff() : std::optional<std::string>("");
  if (!git_diff) return std::nullopt;  // the query said why
  std::optional<std::string> result =
      enhancer._generate_enhanced_prompt(retry_prompt, file_contents, mode, *git_diff);
  if (result && !result->empty()) return result;
  print(t("brief_forge_retry_failed"));
  return std::nullopt;
}

}  // namespace zerv::brief_forge::detail
