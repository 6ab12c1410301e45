// The injection command, its warning screen and remark_planter's own English texts.
#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <optional>
#include <stdexcept>
#include <utility>

#include "comments/remark_planter.h"
#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/text.h"

namespace zerv::remark_planter {
namespace {

using platform::print;

// A function-local static, so the table is built on first use. Each entry holds either one string
// or a list of lines, and lookup() scans all 15 entries in order.
const std::array<std::pair<std::string_view, lingua::Entry>, 15>& translations() {
  static const std::array<std::pair<std::string_view, lingua::Entry>, 15> table = {{
      {"warning_title", "DANGER WARNING"},
      {"warning_message",
       "This operation will MODIFY your source code files and CANNOT BE UNDORED!"},
      {"warning_details",
       std::vector<std::string>{
           "• This will overwrite existing comments in your source files",
           "• Only single-line comments (with specific line numbers) will be injected",
           "• Multi-line comment ranges (like \"1-3\") will be ignored",
           "• This operation is IRREVERSIBLE and may damage your code",
           "• Please backup your code before proceeding",
       }},
      {"backup_recommendation",
       "⚠️  Please create a backup of your code before this operation!"},
      {"warning_prompt", "Type \"CONFIRM\" to proceed with comment injection: "},
      {"invalid_confirmation", "Invalid confirmation. Operation cancelled."},
      {"operation_cancelled", "Operation cancelled by user."},
      {"no_comments_file_found", "No comments.json file found in .zerv directory."},
      {"comment_file_path", "Comments file path: {}"},
      {"reading_comments_file", "Reading comments file..."},
      {"injecting_comments", "Injecting comments to source files..."},
      {"comment_injection_complete", "Comment injection completed!"},
      {"files_modified_count", "Number of files modified: {}"},
      {"comments_injected_count", "Total comments injected: {}"},
      {"comment_injection_error", "Error during comment injection: {}"},
  }};
  return table;
}

// The table's entry for `key`, or nothing. Taken by address: a copy of the variant that
// runs out of memory halfway leaves it in a state the standard library cannot destroy.
const lingua::Entry* lookup(std::string_view key) {
  for (const auto& [name, entry] : translations()) {
    if (name == key) return &entry;
  }
  return nullptr;
}

// The ruled line printed above and below the warning title.
const std::string kRule(80, '=');
// With 8 errors, five are printed, followed by one line giving the remaining 3.
constexpr std::size_t kErrorsShown = 5;

std::string upper_ascii(std::string text) {
  // Only a to z change. Bytes of multi-byte UTF-8 characters lie outside that range, so the
  // warning emoji and any non-ASCII title pass through unchanged.
  std::transform(text.begin(), text.end(), text.begin(), [](char c) {
    return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c;
  });
  return text;
}

void print_statistics(const InjectionStats& stats) {
  print("\n" + t("comment_injection_complete"));
  print(t("files_modified_count", {stats.files_modified}));
  print(t("comments_injected_count", {stats.comments_injected}));
  // The skipped-multiline line is printed only when at least one comment was skipped.
  if (stats.skipped_multiline > 0) print(fmt::format("跳过多行注释: {}", stats.skipped_multiline));
  if (stats.errors.empty()) return;
  print(fmt::format("\n⚠️  发生 {} 个错误:", stats.errors.size()));
  for (std::size_t i = 0; i < stats.errors.size() && i < kErrorsShown; ++i) {
    print("  • " + lingua::shown(stats.errors[i]));
  }
  if (stats.errors.size() > kErrorsShown) {
    print(fmt::format("  • ... 还有 {} 个错误", stats.errors.size() - kErrorsShown));
  }
}

// The injection; a Ctrl-C during it ends the command after one line that says how many files
// were written before it.
InjectionStats inject_until_interrupted(const RemarkPlanter& planter,
                                        const RemarkPlanter::LoadedComments& loaded,
                                        const fs::path& cwd) {
  // Each handler prints one line and then rethrows, so the interruption keeps travelling up. A
  // plain Interrupted carries no count and is reported as 0 files.
  const auto report = [](std::size_t written) {
    print("\n" + lingua::t("comment_injection_interrupted", written));
  };
  try {
    return planter.inject_loaded(loaded, cwd);
  } catch (const InjectionInterrupted& stop) {
    report(stop.files_written);
    throw;
  } catch (const Interrupted&) {
    report(0);
    throw;
  }
}

}  // namespace

// Counts one record's entries, using `number` only in error messages. A list already read into
// record.comments gives its size. Otherwise a missing "comments" key counts as 0, a string counts
// its code points ("héllo" is 5), an object counts its members, and any other value throws.
std::size_t counted_entries(const CommentRecord& record, std::size_t number) {
  const auto which = [&] { return "comments file: record " + std::to_string(number); };
  if (!record.value.is_object()) throw std::runtime_error(which() + " is not an object");
  if (record.comments) return record.comments->size();
  // A "comments" list is always read into record.comments, never left in the value.
  const auto comments = record.value.find("comments");
  if (comments == record.value.end()) return 0;
  if (comments->is_string()) return platform::cp_length(comments->get_ref<const std::string&>());
  if (comments->is_object()) return comments->size();
  throw std::runtime_error(which() + " has \"comments\" that cannot be counted");
}

// An unknown key falls back to the key itself, with `values` filled in, so a missing text still
// prints something readable.
std::string t(std::string_view key, const std::vector<lingua::TextArg>& values) {
  const lingua::Entry* entry = lookup(key);
  if (entry == nullptr) return lingua::fill(std::string(key), values, {});
  if (const auto* list = std::get_if<std::vector<std::string>>(entry)) {
    std::string joined;
    // A list entry is joined with newlines and ignores `values`. For example, warning_details
    // becomes five lines in one string.
    for (const std::string& text : *list) joined += (joined.empty() ? "" : "\n") + text;
    return joined;
  }
  return lingua::fill(std::get<std::string>(*entry), values, {});
}

// Always returns at least one line. An unknown key or a single-string entry becomes a one-element
// list.
std::vector<std::string> t_list(std::string_view key) {
  const lingua::Entry* entry = lookup(key);
  if (entry == nullptr) return {std::string(key)};
  if (const auto* list = std::get_if<std::vector<std::string>>(entry)) return *list;
  return {std::get<std::string>(*entry)};
}

bool show_warning_and_get_confirmation() {
  print();
  print(kRule);
  print("⚠️  " + upper_ascii(t("warning_title")));
  print(kRule);
  print(t("warning_message"));
  print();
  for (const std::string& detail : t_list("warning_details")) print("  " + detail);
  print();
  print(t("backup_recommendation"));
  print();

  // Surrounding blanks are stripped, but "CONFIRM" must match in exact case. "confirm" is not in
  // the cancel words either, so it reaches the invalid-confirmation message.
  const std::string answer = platform::strip(platform::input(t("warning_prompt")));
  if (answer == "CONFIRM") return true;
  const std::string lowered = platform::to_lower(answer);
  if (lowered == "cancel" || lowered == "c" || lowered == "no" || lowered == "n") return false;
  // Anything else cancels too: asking again could turn a stray line of piped input into
  // the confirmation.
  print(t("invalid_confirmation"));
  return false;
}

// Returns false when the comments file is missing, fails to load, holds no records, or injection
// reports errors or throws. A cancelled warning returns true, because declining is not a failure.
bool inject_comments_from_files() {
  try {
    const fs::path cwd = fs::current_path();
    const fs::path comments_file = cwd / ".zerv" / "comments.json";
    if (!fs::exists(comments_file)) {
      print(t("no_comments_file_found"));
      return false;
    }
    print(t("comment_file_path", {comments_file.string()}));
    print(t("reading_comments_file"));

    const RemarkPlanter planter;
    // The comments as extracted, read beside the edited ones: they tell which entries were
    // edited and which comment each names.
    const std::optional<RemarkPlanter::LoadedComments> loaded = RemarkPlanter::load_for_injection(
        comments_file, cwd / ".zerv" / remark_harvest::kExtractedFileName);
    // An empty load is reported the same way as a failed one, before the warning is shown.
    if (!loaded || loaded->record_count == 0) {
      print("❌ " + t("comment_injection_error", {"Failed to load comments data"}));
      return false;
    }
    // Raised as an exception so that the catch below prints it as an injection error.
    if (loaded->count_error) throw std::runtime_error(*loaded->count_error);
    print(fmt::format("\n📊 将处理 {} 个文件中的 {} 个注释", loaded->record_count,
                      loaded->comment_count));

    if (!show_warning_and_get_confirmation()) {
      print(t("operation_cancelled"));
      return true;
    }
    print("\n" + t("injecting_comments"));
    const InjectionStats stats = inject_until_interrupted(planter, *loaded, cwd);
    print_statistics(stats);
    // Success means the injection finished with no per-file errors, whatever was modified.
    return stats.errors.empty();
  } catch (const std::exception& error) {
    // Any std::exception from the steps above, including the count error, ends here as a single
    // error line.
    print("❌ " + t("comment_injection_error", {reason_of(error)}));
    return false;
  }
}

}  // namespace zerv::remark_planter
