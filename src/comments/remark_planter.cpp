#include "comments/remark_planter.h"

#include <algorithm>
#include <array>
#include <stdexcept>
#include <system_error>

#include "platform/files.h"
#include "platform/int_text.h"
#include "platform/paths.h"
#include "platform/text.h"

namespace zerv::remark_planter {
namespace {

using remark_harvest::RemarkHarvest;
using remark_harvest::RemarkSpan;

constexpr std::array<CommentPrefix, 37> kCommentPrefixes = {{
    {"python", "#"}, {"javascript", "//"}, {"typescript", "//"}, {"java", "//"},    {"c", "//"},
    {"cpp", "//"},   {"csharp", "//"},     {"php", "//"},        {"go", "//"},      {"rust", "//"},
    {"swift", "//"}, {"kotlin", "//"},     {"scala", "//"},      {"ruby", "#"},     {"shell", "#"},
    {"sql", "--"},   {"dart", "//"},       {"lua", "--"},        {"haskell", "--"}, {"elixir", "#"},
    {"erlang", "%"}, {"lisp", ";"},        {"scheme", ";"},      {"racket", ";"},   {"julia", "#"},
    {"matlab", "%"}, {"nim", "#"},         {"zig", "//"},        {"odin", "//"},    {"vlang", "//"},
    {"elm", "--"},   {"purescript", "--"}, {"idris", "--"},      {"agda", "--"},    {"prolog", "%"},
    {"ocaml", "(*"}, {"fsharp", "//"},
}};

// The marker that closes a comment opened by `prefix`, for comments written closed.
std::string suffix_for(std::string_view prefix) { return prefix == "(*" ? "*)" : ""; }

CommentStyle style_for(std::string_view language, std::string_view prefix) {
  // In C and C++ a line comment that ends in a backslash runs on into the next line.
  return {std::string(prefix), suffix_for(prefix), language == "c" || language == "cpp"};
}

// True when the extraction finds exactly `comment` on line `line` alone.
bool line_carries(const std::vector<RemarkSpan>& spans, std::size_t line,
                  std::string_view comment) {
  return std::any_of(spans.begin(), spans.end(), [&](const RemarkSpan& span) {
    return span.start_line == line && span.end_line == line && span.comment_text == comment;
  });
}

// The comment text to write for a stored content: one leading marker, as users tend to
// type it, is dropped (and for a closed comment also its closing marker).
std::string comment_text_for(const std::string& content, std::string_view prefix) {
  const std::string trimmed = platform::strip(content);
  if (!trimmed.starts_with(prefix)) return content;
  std::string text = platform::strip(std::string_view(trimmed).substr(prefix.size()));
  const std::string suffix = suffix_for(prefix);
  if (!suffix.empty() && text.ends_with(suffix)) {
    text = platform::strip(std::string_view(text).substr(0, text.size() - suffix.size()));
  }
  return text;
}

// A member of a record counts as empty when it is missing, null, false, zero, or an empty
// text, list or object.
bool is_empty_value(const Json* value) {
  if (value == nullptr) return true;
  switch (value->type()) {
    case Json::value_t::null:
      return true;
    case Json::value_t::boolean:
      return !value->get<bool>();
    case Json::value_t::number_integer:
    case Json::value_t::number_unsigned:
    case Json::value_t::number_float:
      return value->get<double>() == 0.0;
    case Json::value_t::string:
      return value->get_ref<const std::string&>().empty();
    case Json::value_t::array:
    case Json::value_t::object:
      return value->empty();
    default:
      return false;
  }
}

const Json* member(const Json& object, const char* name) {
  const auto found = object.find(name);
  return found == object.end() ? nullptr : &*found;
}

// The real path of `target` when something exists there and it lies inside `real_base`
// (with links, "." and ".." resolved, compared name by name), else nothing.
std::optional<fs::path> resolve_inside(const fs::path& real_base, const fs::path& target) {
  // The system would read such a name only up to the NUL, that is as another file.
  if (target.native().find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  const fs::path real = fs::canonical(target, ec);
  if (ec) {
    if (ec == std::errc::no_such_file_or_directory || ec == std::errc::not_a_directory ||
        ec == std::errc::too_many_symbolic_link_levels) {
      return std::nullopt;
    }
    throw fs::filesystem_error("cannot resolve", target, ec);
  }
  if (!platform::relative_path_text(real, real_base)) return std::nullopt;
  return real;
}

std::string shape_error(std::size_t record, const std::string& what) {
  return "comments file: record " + std::to_string(record) + " " + what;
}

std::string shape_error(std::size_t record, std::size_t entry, const std::string& what) {
  return "comments file: entry " + std::to_string(entry) + " of record " + std::to_string(record) +
         " " + what;
}

// Appends the one-line comments of record `number` to `planned` and counts the entries
// that are ranges or no positive number. Throws for a record of the wrong shape.
void gather_comments(const Json& record, std::size_t number, const std::string& prefix,
                     std::vector<PlannedComment>& planned, InjectionStats& stats) {
  const Json* comments = member(record, "comments");
  if (comments == nullptr) return;
  if (!comments->is_array()) {
    // An empty text or object holds no entries; anything else is wrong.
    if ((comments->is_string() || comments->is_object()) && is_empty_value(comments)) return;
    throw std::runtime_error(shape_error(number, "has \"comments\" that is not a list"));
  }
  for (std::size_t e = 0; e < comments->size(); ++e) {
    const Json& entry = (*comments)[e];
    if (!entry.is_object())
      throw std::runtime_error(shape_error(number, e + 1, "is not an object"));
    const Json* line_value = member(entry, "line");
    const Json* content_value = member(entry, "content");
    if (is_empty_value(line_value) || is_empty_value(content_value)) continue;
    if (!line_value->is_string()) {
      throw std::runtime_error(shape_error(number, e + 1, "has a \"line\" that is not text"));
    }
    auto line = RemarkPlanter::validate_line_number(line_value->get_ref<const std::string&>());
    if (!line) {
      ++stats.skipped_multiline;
      continue;
    }
    if (!content_value->is_string()) {
      throw std::runtime_error(shape_error(number, e + 1, "has a \"content\" that is not text"));
    }
    const std::string& content = content_value->get_ref<const std::string&>();
    planned.push_back({std::move(*line), content, comment_text_for(content, prefix)});
  }
}

// Adds what happened to the planned comments of `file` to the statistics.
void count_outcomes(const std::vector<CommentOutcome>& outcomes,
                    const std::vector<PlannedComment>& planned, const std::string& file,
                    InjectionStats& stats) {
  bool modified = false;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const std::string where = "at line " + planned[i].line.text() + " in " + file;
    switch (outcomes[i].kind) {
      case CommentOutcome::kInjected:
        ++stats.comments_injected;
        modified = true;
        break;
      case CommentOutcome::kUnchanged:
        break;
      case CommentOutcome::kFailed:
        stats.errors.push_back("Failed to inject comment " + where);
        break;
      case CommentOutcome::kRefused:
        stats.errors.push_back("Refused comment " + where + ": " + outcomes[i].reason);
        break;
    }
  }
  if (modified) ++stats.files_modified;
}

}  // namespace

const std::span<const CommentPrefix> comment_prefixes = kCommentPrefixes;

std::optional<std::size_t> LineNumber::index() const {
  const auto value = platform::IntText{false, digits_}.magnitude();
  if (!value || *value > std::numeric_limits<std::size_t>::max()) return std::nullopt;
  return static_cast<std::size_t>(*value);
}

RemarkPlanter::RemarkPlanter() = default;

std::optional<std::string> RemarkPlanter::get_language_comment_prefix(
    const fs::path& file_path) const {
  const auto language = RemarkHarvest::get_language(file_path);
  if (!language || language->empty()) return std::nullopt;
  for (const CommentPrefix& row : comment_prefixes) {
    if (row.language == *language) return std::string(row.prefix);
  }
  return std::nullopt;
}

std::optional<LineNumber> RemarkPlanter::validate_line_number(std::string_view line_str) {
  // Ranges such as "3-5" and negative numbers alike.
  if (line_str.find('-') != std::string_view::npos) return std::nullopt;
  const auto number = platform::parse_int_text(line_str);
  if (!number || number->negative || number->is_zero()) return std::nullopt;
  return LineNumber(number->digits);
}

std::vector<CommentOutcome> RemarkPlanter::inject_comments_to_file(
    const fs::path& file_path, std::string_view language, std::string_view comment_prefix,
    std::span<const PlannedComment> comments) const {
  std::vector<CommentOutcome> outcomes(comments.size(), {CommentOutcome::kFailed, {}});
  std::optional<std::string> text;
  try {
    // Devices and FIFOs are never opened: reading some of them has effects of its own.
    if (platform::names_regular_file(file_path)) {
      text = platform::decode_utf8_strict(platform::read_file(file_path));
    }
  } catch (const std::exception&) {
  }
  if (!text) return outcomes;

  std::vector<SourceLine> lines = split_source_lines(*text);
  const std::vector<RemarkSpan> spans =
      RemarkHarvest::extract_comments_from_content(translated_text(lines), language);
  const CommentStyle style = style_for(language, comment_prefix);
  std::vector<bool> rewritten(lines.size(), false);
  bool changed = false;

  for (std::size_t i = 0; i < comments.size(); ++i) {
    const PlannedComment& planned = comments[i];
    CommentOutcome& outcome = outcomes[i];
    const auto index = planned.line.index();
    if (!index || *index > lines.size()) continue;  // no such line: failed
    SourceLine& line = lines[*index - 1];
    // A line rewritten for an earlier entry is scanned again alone: its comments are the
    // ones written, and an unedited entry must not undo an edit made to the same line.
    const std::string stored = platform::strip(planned.stored);
    const bool carried =
        rewritten[*index - 1]
            ? line_carries(RemarkHarvest::extract_comments_from_content(line.text, language), 1,
                           stored)
            : line_carries(spans, *index, stored);
    if (carried) {
      outcome = {CommentOutcome::kUnchanged, {}};
      continue;
    }
    if (*index == 1 && line.text.starts_with("#!")) {
      outcome = {CommentOutcome::kRefused, "the first line is a \"#!\" line"};
      continue;
    }
    const std::string comment = platform::strip(planned.text);
    if (auto refusal = refusal_for_comment(comment, style)) {
      outcome = {CommentOutcome::kRefused, std::move(*refusal)};
      continue;
    }
    LineRewrite rewrite = rewrite_line(line.text, comment, style);
    if (!rewrite.text) {
      outcome = {CommentOutcome::kRefused, std::move(rewrite.refusal)};
      continue;
    }
    if (*rewrite.text == line.text) {
      outcome = {CommentOutcome::kUnchanged, {}};
      continue;
    }
    line.text = std::move(*rewrite.text);
    rewritten[*index - 1] = true;
    changed = true;
    outcome = {CommentOutcome::kInjected, {}};
  }

  if (changed) {
    try {
      platform::write_file_atomic(file_path, join_source_lines(lines));
    } catch (const std::exception&) {
      for (CommentOutcome& outcome : outcomes) {
        if (outcome.kind == CommentOutcome::kInjected) outcome.kind = CommentOutcome::kFailed;
      }
    }
  }
  return outcomes;
}

bool RemarkPlanter::inject_comment_to_file(const fs::path& file_path, const LineNumber& line_num,
                                           std::string_view comment,
                                           std::string_view comment_prefix) const {
  const std::string_view language = RemarkHarvest::get_language(file_path).value_or("");
  const PlannedComment planned{line_num, std::string(comment), std::string(comment)};
  const auto outcome =
      inject_comments_to_file(file_path, language, comment_prefix, {&planned, 1}).front();
  return outcome.kind == CommentOutcome::kInjected || outcome.kind == CommentOutcome::kUnchanged;
}

std::optional<std::vector<Json>> RemarkPlanter::load_comments_from_json(const fs::path& json_path) {
  try {
    std::error_code ec;
    if (!fs::exists(json_path, ec)) return std::nullopt;
    const std::string bytes = platform::read_file(json_path);
    // The JSON parser would skip a byte-order mark silently; the file is refused instead.
    if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
    const auto text = platform::read_text_strict(bytes);
    if (!text) return std::nullopt;
    Json document = Json::parse(*text);
    if (!document.is_array()) return std::nullopt;
    // Moved out, not copied: copying a value recurses once per nesting level, and a deeply
    // nested document would overflow the stack.
    std::vector<Json> records;
    records.reserve(document.size());
    for (Json& value : document) records.push_back(std::move(value));
    return records;
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

InjectionStats RemarkPlanter::inject_comments(const std::vector<Json>& comments_data,
                                              const std::optional<fs::path>& current_dir) const {
  const fs::path base = current_dir.value_or(fs::current_path());
  const fs::path real_base = fs::canonical(base);
  InjectionStats stats;

  for (std::size_t r = 0; r < comments_data.size(); ++r) {
    const Json& record = comments_data[r];
    const std::size_t number = r + 1;
    if (!record.is_object()) throw std::runtime_error(shape_error(number, "is not an object"));
    const Json* file_value = member(record, "file");
    if (is_empty_value(file_value)) continue;
    if (!file_value->is_string()) {
      throw std::runtime_error(shape_error(number, "has a \"file\" that is not text"));
    }
    const std::string file = file_value->get<std::string>();
    const fs::path target = base / file;  // an absolute file stands for itself

    const auto real = resolve_inside(real_base, target);
    if (!real) {
      stats.errors.push_back("File not found: " + file);
      continue;
    }
    const auto prefix = get_language_comment_prefix(target);
    if (!prefix) {
      stats.errors.push_back("Unsupported file type: " + file);
      continue;
    }
    const std::string language(RemarkHarvest::get_language(target).value_or(""));

    // The record's one-line comments go in with one read and one write of its file.
    std::vector<PlannedComment> planned;
    auto write_planned = [&] {
      if (planned.empty()) return;
      count_outcomes(inject_comments_to_file(*real, language, *prefix, planned), planned, file,
                     stats);
    };
    try {
      gather_comments(record, number, *prefix, planned, stats);
    } catch (...) {
      // The comments before the faulty entry are written, as if each went in on its own.
      write_planned();
      throw;
    }
    write_planned();
  }
  return stats;
}

}  // namespace zerv::remark_planter
