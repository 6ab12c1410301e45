// brief_forge: the project-context assistant. It lists the project's files with the names
// they define and excerpts of their comments, lets the AI choose the relevant ones, reads
// them, draws the project tree and asks the AI for the final text: an enhanced prompt, an
// answer, a review of the git changes or a list of code passages.
//
//   BriefForge forge;                                   // the working directory is the project
//   auto text = forge.enhance_prompt("Add a --json flag", "concise");
//
// run_brief_forge() is the interactive dialogue around it. The steps of one request are
// public members, because the dialogue runs them one by one in the review modes and on a
// retry; each AI step reports its own failure as one printed line and returns nothing.
#pragma once

#include <cstddef>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comments/remark_harvest.h"
#include "platform/errors.h"
#include "platform/gitignore.h"

namespace zerv::brief_forge {

namespace fs = std::filesystem;
using Json = nlohmann::ordered_json;
using RemarkHarvest = remark_harvest::RemarkHarvest;

// Directory names that are never walked (and, in the project tree, never drawn).
inline constexpr std::string_view default_ignores[] = {
    ".git",          ".svn", ".hg",   "node_modules", "__pycache__",
    ".pytest_cache", ".tox", ".venv", "venv",         "env"};
bool is_default_ignored(std::string_view name);
// zerv's own working directory (the comments file lives there): like ".git", it is never
// listed, drawn or read, at any depth.
inline constexpr std::string_view kOwnDirectory = ".zerv";
// Whether the assistant keeps out of a directory of this name: a default ignore or
// kOwnDirectory. The project tree leaves out other entries of such a name too.
bool is_kept_out(std::string_view name);

inline constexpr std::size_t MAX_COMMENT_PREVIEWS = 3;
inline constexpr std::size_t COMMENT_PREVIEW_LENGTH = 100;  // code points
inline constexpr std::size_t MAX_DEFINITIONS_PER_FILE = 20;
inline constexpr std::size_t MAX_FILES_TO_READ = 8;
// Larger files are never read: the file list gives their path alone, and chosen by the AI
// they get the read-failure placeholder.
inline constexpr std::size_t MAX_FILE_SIZE = std::size_t{64} << 20;

// The file list and the project tree open what lies deep below the root from a directory
// held open on the way down, not by resolving the whole path from the root each time: a
// new starting point is taken kAnchorEvery levels below the last one, and no more than
// kMaxAnchors of them are held, so that descriptors stay few.
namespace detail {
inline constexpr std::size_t kAnchorEvery = 32;
inline constexpr std::size_t kMaxAnchors = 64;
}  // namespace detail

// One file of the project list. An empty list stands for a member the record lacks.
struct FileInfo {
  std::string path;                      // relative to the project root, "/"-joined
  std::vector<std::string> comments;     // at most 3 comment excerpts of at most 100 characters
  std::vector<std::string> definitions;  // at most 20 defined names

  bool operator==(const FileInfo&) const = default;
};

// The two definition patterns of a group of suffixes: type-like names, then function-like
// names. Each pattern has one capture group, except the JavaScript/TypeScript function
// pattern, which has two (the first non-empty one is the name).
struct DefinitionGroup {
  std::span<const std::string_view> suffixes;  // lower case, with the dot
  std::string_view type_pattern;
  std::string_view function_pattern;
  bool multiline;              // "^" matches after every line feed
  bool drop_keywords = false;  // function names equal to a C keyword are left out
};

// Python, JavaScript/TypeScript, Java, C#, PHP, Go, Rust, C/C++, in this order.
extern const std::span<const DefinitionGroup> DEFINITION_PATTERNS;

// The names that the C/C++ function pattern finds in statements.
inline constexpr std::string_view definition_keywords[] = {"if",     "while",  "for",    "switch",
                                                           "return", "sizeof", "typedef"};

// The names defined in `text` (valid UTF-8) by the group of `suffix` (lower case, with the
// dot): type names first, then function names, each in order, without repeats, at most
// 20. A pattern that runs into the match limit stops on this text and keeps what it found.
std::vector<std::string> definitions_in_text(std::string_view text, std::string_view suffix);

// Path text to file text, in the order the paths were given; a path given twice keeps its
// first place.
using FileContents = std::vector<std::pair<std::string, std::string>>;

class BriefForge {
 public:
  // Pins the working directory as the project root, loads its .gitignore into the matcher
  // (printing a line when that fails) and creates the comment scanner.
  BriefForge();

  const fs::path current_dir;
  const std::optional<platform::GitignoreMatcher> gitignore_spec;
  const RemarkHarvest remark_harvest;

  // The matcher of current_dir/.gitignore, or nothing when there is no such file or it
  // cannot be loaded (then one line says why).
  std::optional<platform::GitignoreMatcher> _load_gitignore() const;

  // The names defined in a file, by its suffix (definitions_in_text); an empty list when the
  // file cannot be read. Invalid UTF-8 is dropped and line ends become "\n" first.
  static std::vector<std::string> _extract_definitions_from_file(const fs::path& file_path);

  // Every file below the root that is not ignored, sorted by path, with comment excerpts
  // and definitions for files of a supported language. Each such file is read once; one
  // that cannot be read (too large, no memory left for it, ...) is listed by path alone.
  std::vector<FileInfo> _get_file_list() const;

  // Whether the file list holds `rel_path` (relative to the root, "/"-joined, in normal
  // form): every directory on the way is a real, listable directory that is not pruned, the
  // last name is no directory nor a link to one, and no ignore rule leaves it out.
  bool _lists_file(std::string_view rel_path) const;
  // The listing's ignore rules: a real directory `name` at `rel_path` is not walked, a file
  // at `rel_path` is left out.
  bool _prunes_directory(std::string_view name, std::string_view rel_path) const;
  bool _excludes_file(std::string_view rel_path) const;
  // Whether what lies below the directory `rel_path` (relative to the root, "/"-joined, no
  // link in it, as resolve_in_project gives it) may reach the AI: no directory on the way,
  // itself included, is pruned. A link to a directory is judged by this on its target.
  bool _shows_directory(std::string_view rel_path) const;

  // The project's directory hierarchy drawn with box-drawing connectors.
  std::string _generate_project_tree() const;

  // The file list as the AI reads it.
  static std::string _format_file_list_for_ai(const std::vector<FileInfo>& file_list);

  // Phase 1: the paths the AI chooses for the task, as the AI wrote them (any JSON values),
  // or nothing after a printed line. The list is taken over (move it in) and released once
  // its text is written into the request.
  std::optional<std::vector<Json>> _ask_ai_for_files(const std::string& user_prompt,
                                                     std::vector<FileInfo> file_list) const;

  // The texts of at most 8 of the chosen paths. Only regular files inside the project, after
  // links are resolved, are read, and of those only the ones the file list holds: any
  // other is left out with a printed line. A file that cannot be read as UTF-8 (too large,
  // no memory for it, ...) gets a placeholder and a printed line. Throws
  // std::invalid_argument for an entry that is not text.
  FileContents _read_files_content(const std::vector<Json>& file_paths) const;

  // Phase 2: the AI's text for the mode, trimmed, or nothing after a printed line.
  std::optional<std::string> _generate_enhanced_prompt(const std::string& user_prompt,
                                                       const FileContents& file_contents,
                                                       const std::string& mode = "detailed",
                                                       const std::string& git_diff = "") const;

  // File list, choice, reading and generation for one request without a diff.
  std::optional<std::string> enhance_prompt(const std::string& user_prompt,
                                            const std::string& mode = "detailed") const;
};

// The fixed texts of the AI requests.
namespace prompts {
extern const std::string_view FILE_SELECTION_SYSTEM_PROMPT;
extern const std::string_view PROMPT_EXPERT_INTRO;
extern const std::string_view DETAILED_INSTRUCTION;
extern const std::string_view CONCISE_INSTRUCTION;
extern const std::string_view PROMPT_ONLY_RULE;
extern const std::string_view QUESTION_SYSTEM_PROMPT;
extern const std::string_view QUESTION_CONCISE_SYSTEM_PROMPT;
extern const std::string_view REVIEW_SYSTEM_PROMPT;
extern const std::string_view REVIEW_CONCISE_SYSTEM_PROMPT;
extern const std::string_view CODE_SEARCH_SYSTEM_PROMPT;
}  // namespace prompts

// The interactive assistant: task, mode, (diff,) AI steps, result screen and actions.
// Ctrl-C and errors inside end it with one line; it returns how it ended: failed after an
// error line or a failed action, interrupted after Ctrl-C, done otherwise (a cancel included).
Outcome run_brief_forge();

// The start of `zerv brief`: the language from ZERV_LANG ("zh", "zh-cn" or "zh_tw" in any
// letter case give Chinese, anything else English), then the dialogue.
Outcome run_standalone();

}  // namespace zerv::brief_forge
