// Phase 2: the AI writes the result for the mode, from the task, the chosen files, the
// project tree and (in the review modes) the git diff.
#include "brief/ai_exchange.h"
#include "brief/brief_forge.h"
#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/text.h"
#include "spinner/spinner_kit.h"

namespace zerv::brief_forge {
namespace {

using lingua::t;
using platform::print;

// What a branch puts around the user's text, the tree and the files.
struct Branch {
  // Compared verbatim with the requested mode by branch_of; the prompt branch's empty value is
  // never compared, as it is only the fallback.
  std::string_view mode;  // empty for the prompt branch, which takes every other mode
  std::string_view system_prompt;
  std::string_view opening_label;
  std::string_view contents_label;
  std::string_view closing_request;
  std::string_view loading_message;
  // Set only for the two diff_review modes, which put the git diff between the tree and the files.
  bool with_diff = false;
};

// Opens a fence around the tree; every contents_label and the diff header start with "\n```",
// which closes it, and with a diff the contents_label then closes the ```diff fence.
constexpr std::string_view kTreeLabel = "\n\n项目结构：\n```\n";
constexpr std::string_view kRelatedFiles = "\n```\n\n相关代码文件：\n";

// A linear search over the five named modes: any other mode, such as "detailed", "concise" or an
// unknown one, gets the prompt branch. The reference is to a static, valid for the whole program.
const Branch& branch_of(std::string_view mode) {
  static const Branch kBranches[] = {
      {"question", prompts::QUESTION_SYSTEM_PROMPT, "用户问题：\n", kRelatedFiles,
       "\n\n请基于以上代码内容回答用户的问题。", "AI正在回答问题..."},
      {"question_concise", prompts::QUESTION_CONCISE_SYSTEM_PROMPT, "用户问题：\n", kRelatedFiles,
       "\n\n请简洁地回答用户的问题。", "AI正在回答问题..."},
      {"diff_review", prompts::REVIEW_SYSTEM_PROMPT, "用户审查要求：\n",
       "\n```\n\n相关代码文件（作为上下文）：\n", "\n\n请基于以上信息审查代码修改。",
       "AI正在审查代码修改...", true},
      {"diff_review_concise", prompts::REVIEW_CONCISE_SYSTEM_PROMPT, "用户审查要求：\n",
       "\n```\n\n相关代码文件（作为上下文）：\n", "\n\n请简洁地审查这些代码修改。",
       "AI正在快速审查代码修改...", true},
      {"code_search", prompts::CODE_SEARCH_SYSTEM_PROMPT, "用户搜索需求：\n",
       "\n```\n\n代码文件内容：\n",
       "\n\n请根据用户需求查找相关的代码段，并严格按照要求的格式输出。", "AI正在搜索相关代码段..."},
  };
  // No system prompt here, since _generate_enhanced_prompt assembles it for this branch; its
  // loading message is a translation key, passed through t() like the others.
  static const Branch kPromptBranch = {{},
                                       {},
                                       "原始提示词：\n",
                                       kRelatedFiles,
                                       "\n\n请生成增强版提示词。",
                                       "brief_forge_generating"};
  for (const Branch& branch : kBranches) {
    if (branch.mode == mode) return branch;
  }
  return kPromptBranch;
}

// One "## path" block per file, fenced, joined by single line ends.
std::string contents_section(const FileContents& file_contents) {
  // Two files a.py "x" and b.py "y" give "## a.py\n```\nx\n```\n## b.py\n```\ny\n```"; no files
  // give the empty text.
  std::string out;
  for (const auto& [path, content] : file_contents) {
    if (!out.empty()) out += '\n';
    out += "## ";
    out += path;
    out += "\n```\n";
    out += content;
    out += "\n```";
  }
  return out;
}

}  // namespace

std::optional<std::string> BriefForge::_generate_enhanced_prompt(
    const std::string& user_prompt, const FileContents& file_contents, const std::string& mode,
    const std::string& git_diff) const {
  // Any exception from building the request, the animation or the call is printed and becomes
  // nullopt.
  try {
    chat_gateway::ChatGateway client = chat_gateway::create_chat_gateway();
    const bool chinese = detail::chinese_interface();
    const std::string_view lang_instruction_generate =
        chinese ? "请用中文生成增强提示词。" : "Please generate the enhanced prompt in English.";
    const std::string_view lang_instruction_answer =
        chinese ? "请用中文回答用户问题。" : "Please answer the user's question in English.";
    const std::string project_tree = _generate_project_tree();
    const std::string files = contents_section(file_contents);

    const Branch& branch = branch_of(mode);
    std::string system_prompt;
    // Prompt branch: "detailed" picks the detailed instruction, every other mode the concise one.
    if (branch.mode.empty()) {
      system_prompt = std::string(prompts::PROMPT_EXPERT_INTRO);
      system_prompt +=
          mode == "detailed" ? prompts::DETAILED_INSTRUCTION : prompts::CONCISE_INSTRUCTION;
      system_prompt += prompts::PROMPT_ONLY_RULE;
      system_prompt += lang_instruction_generate;
    } else {
      system_prompt = std::string(branch.system_prompt);
      system_prompt += lang_instruction_answer;
    }
    std::string user_message(branch.opening_label);
    user_message += user_prompt;
    user_message += kTreeLabel;
    user_message += project_tree;
    if (branch.with_diff) {
      user_message += "\n```\n\nGit Diff（代码修改）：\n```diff\n";
      user_message += git_diff;
    }
    user_message += branch.contents_label;
    user_message += files;
    user_message += branch.closing_request;

    spinner_kit::LoadingAnimation animation =
        spinner_kit::loading_context(t(branch.loading_message), "dots");
    // Declared outside the block so that the LoadingScope lives only around the call, while the
    // reply outlives it.
    chat_gateway::ChatCompletionResult response;
    {
      spinner_kit::LoadingScope scope(animation);
      response = detail::send_chat(client, std::move(system_prompt), std::move(user_message), 0.7);
    }
    const std::optional<std::string> content = detail::first_reply_text(response);
    if (!content) {
      print(t("ai_response_error"));
      return std::nullopt;
    }
    // Only the blanks around the reply are removed.
    return platform::strip(*content);
  } catch (const std::exception& error) {
    print(t("brief_forge_generation_error", error.what()));
    return std::nullopt;
  }
}

std::optional<std::string> BriefForge::enhance_prompt(const std::string& user_prompt,
                                                      const std::string& mode) const {
  // The file list is passed by value into the selection, which writes it into the request and
  // releases it as it goes.
  const std::optional<std::vector<Json>> selected_files =
      _ask_ai_for_files(user_prompt, _get_file_list());
  // Nothing is generated when the AI call fails or picks no files.
  if (!selected_files || selected_files->empty()) return std::nullopt;
  const FileContents file_contents = _read_files_content(*selected_files);
  // The git diff is left to its default here, so this path sends no diff of its own.
  return _generate_enhanced_prompt(user_prompt, file_contents, mode);
}

}  // namespace zerv::brief_forge
