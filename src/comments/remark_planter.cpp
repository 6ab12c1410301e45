#include "comments/remark_planter.h"

#include <fmt/format.h>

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

// What a file's comments must not hold beyond control characters and their own delimiters.
ContentRules rules_for(std::string_view language) {
  return {language == "java", language == "c" || language == "cpp"};
}

// A first line that the system reads as the program to run the file with. "#![" opens an
// inner attribute in Rust instead.
bool is_interpreter_line(std::string_view line) {
  return line.size() > 2 && line.starts_with("#!") &&
         (line[2] == '/' || line[2] == ' ' || line[2] == '\t');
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
// (with links, "." and ".." resolved, compared name by name), else nothing: a path that
// cannot be resolved for any reason (missing, too long, no permission) names no file.
std::optional<fs::path> resolve_inside(const fs::path& real_base, const fs::path& target) {
  // The system would read such a name only up to the NUL, that is as another file.
  if (target.native().find('\0') != std::string::npos) return std::nullopt;
  std::error_code ec;
  const fs::path real = fs::canonical(target, ec);
  if (ec || !platform::relative_path_text(real, real_base)) return std::nullopt;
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

// Rewrites the lines of one file for its planned comments, in one pass over the lines.
class FileRewriter {
 public:
  FileRewriter(std::vector<SourceLine>& lines, std::string_view language, CommentStyle prefix_style,
               std::span<const PlannedComment> planned, std::vector<CommentOutcome>& outcomes)
      : lines_(lines),
        patterns_(comment_patterns_of(language)),
        prefix_style_(std::move(prefix_style)),
        rules_(rules_for(language)),
        planned_(planned),
        outcomes_(outcomes) {}

  // True when a line changed.
  bool run() {
    // The planned comments by line, each line's in their order; lines past the end fail.
    std::vector<std::pair<std::size_t, std::size_t>> by_line;
    for (std::size_t i = 0; i < planned_.size(); ++i) {
      const auto index = planned_[i].line.index();
      if (index && *index <= lines_.size()) by_line.emplace_back(*index - 1, i);
    }
    std::stable_sort(by_line.begin(), by_line.end(),
                     [](const auto& a, const auto& b) { return a.first < b.first; });
    find_last_closes();

    std::vector<BlockState> states(last_close_.size(), BlockState::kOutside);
    std::vector<std::size_t> entries;
    std::size_t next = 0;
    for (std::size_t line = 0; line < lines_.size() && next < by_line.size(); ++line) {
      if (by_line[next].first != line) {
        advance_states(lines_[line].text, patterns_, states);
        continue;
      }
      entries.clear();
      for (; next < by_line.size() && by_line[next].first == line; ++next) {
        entries.push_back(by_line[next].second);
      }
      rewrite(line, entries, states);
    }
    return changed_;
  }

 private:
  // For each pattern that spans lines, the last line holding its closing text: a comment
  // left open at the end of an earlier line closes somewhere, one left open on that line or
  // later never does.
  void find_last_closes() {
    for (const CommentPattern& pattern : patterns_) {
      if (!pattern.spans_lines) continue;
      std::optional<std::size_t> last;
      for (std::size_t line = lines_.size(); line-- > 0;) {
        if (lines_[line].text.find(pattern.style.close) != std::string::npos) {
          last = line;
          break;
        }
      }
      last_close_.push_back(last);
    }
    closes_later_.resize(last_close_.size());
  }

  void set(std::size_t entry, CommentOutcome::Kind kind, std::string reason = {}) {
    outcomes_[entry] = {kind, std::move(reason)};
  }

  // Rewrites line `line` for its planned comments `entries`; `states` holds the states at
  // the line's start and is left at its end.
  void rewrite(std::size_t line, const std::vector<std::size_t>& entries,
               std::vector<BlockState>& states) {
    const std::string& old = lines_[line].text;
    for (std::size_t b = 0; b < last_close_.size(); ++b) {
      closes_later_[b] = last_close_[b] && *last_close_[b] > line;
    }
    const ScannedLine before = scan_line(old, patterns_, states, closes_later_);
    at_start_.assign(states.begin(), states.end());
    states = before.at_end;

    const std::vector<const LineComment*> listed = listed_comments(before, old);
    if (entries.size() > listed.size() && !(listed.empty() && entries.size() == 1)) {
      set(entries[0], CommentOutcome::kRefused,
          fmt::format("{} entries for a line with {} comment{}", entries.size(), listed.size(),
                      listed.size() == 1 ? "" : "s"));
      for (std::size_t i = 1; i < entries.size(); ++i) set(entries[i], CommentOutcome::kSkipped);
      return;
    }
    const bool first_is_interpreter = line == 0 && is_interpreter_line(old);

    std::optional<std::string> updated;
    std::vector<std::size_t> edited;
    if (listed.empty()) {
      const std::size_t entry = entries[0];
      const std::string comment = platform::strip(planned_[entry].text);
      std::optional<std::string> refusal;
      if (first_is_interpreter) {
        refusal = "the first line is a \"#!\" line";
      } else if (!platform::strip_view(old).empty() && platform::rstrip(old).ends_with('\\')) {
        // A comment after a continuation backslash would cut the statement in two.
        refusal = "the line continues onto the next one";
      } else {
        refusal = refusal_for(comment, prefix_style_, before, old.size(), old.size());
      }
      if (refusal) {
        set(entry, CommentOutcome::kRefused, std::move(*refusal));
        return;
      }
      updated = appended_line(old, written_comment(comment, prefix_style_));
      edited.push_back(entry);
    } else {
      std::vector<std::pair<std::size_t, const LineComment*>> changes;
      for (std::size_t k = 0; k < entries.size(); ++k) {
        if (platform::strip_view(planned_[entries[k]].stored) == comment_text(*listed[k], old)) {
          set(entries[k], CommentOutcome::kUnchanged);
        } else {
          changes.emplace_back(entries[k], listed[k]);
        }
      }
      if (changes.empty()) return;
      std::sort(changes.begin(), changes.end(),
                [](const auto& a, const auto& b) { return a.second->start < b.second->start; });
      for (std::size_t k = 1; k < changes.size(); ++k) {
        if (changes[k].second->start < changes[k - 1].second->end) {
          refuse_line(entries, "two edited comments on that line overlap");
          return;
        }
      }
      std::vector<Replacement> replacements;
      for (const auto& [entry, comment] : changes) {
        const std::string text = platform::strip(planned_[entry].text);
        const CommentStyle& style = patterns_[comment->pattern].style;
        std::optional<std::string> refusal;
        if (first_is_interpreter) {
          refusal = "the first line is a \"#!\" line";
        } else if (!style.close.empty() &&
                   old.substr(comment->text_start, comment->text_end - comment->text_start)
                           .find(style.open) != std::string::npos) {
          // A nested comment: the language may close it further on than the extraction does.
          refusal = "the comment on that line holds another \"" + style.open + "\"";
        } else if (style.close.empty() && opens_block_before_code(*comment, before, old)) {
          // "--[[ a ]] x = 1" in Lua: the line pattern takes the code after the block too.
          refusal = "the comment on that line is a block comment with code after it";
        } else if (rules_.trigraphs && style.close.empty() &&
                   platform::rstrip(old).ends_with('\\')) {
          // In C a line comment that ends in a backslash swallows the next line; replacing
          // it would bring that line back into the code.
          refusal = "the comment on that line continues onto the next one";
        } else {
          refusal = refusal_for(text, style, before, comment->start, comment->end);
        }
        if (refusal) {
          set(entry, CommentOutcome::kRefused, std::move(*refusal));
          continue;
        }
        replacements.push_back(
            {comment->start, comment->end, rewritten_comment(old, *comment, style, text)});
        edited.push_back(entry);
      }
      if (replacements.empty()) return;
      updated = replaced_line(old, replacements);
    }

    if (*updated == old) {
      for (std::size_t entry : edited) set(entry, CommentOutcome::kUnchanged);
      return;
    }
    // The last guard: the line must read the same with its comments removed, and comments
    // spanning lines must leave it as they entered it, so nothing else in the file moves.
    const ScannedLine after = scan_line(*updated, patterns_, at_start_, closes_later_);
    if (after.at_end != before.at_end ||
        code_outside_comments(*updated, after) != code_outside_comments(old, before)) {
      for (std::size_t entry : edited) {
        set(entry, CommentOutcome::kRefused, "the rewrite would change the code around it");
      }
      return;
    }
    lines_[line].text = std::move(*updated);
    for (std::size_t entry : edited) set(entry, CommentOutcome::kInjected);
    changed_ = true;
  }

  // Why `text` may not be written in `style` in place of the bytes [start, end) of a line
  // scanned as `scanned`: the rules for any comment, and the closing text of a comment
  // around that place, which would end it early.
  std::optional<std::string> refusal_for(const std::string& text, const CommentStyle& style,
                                         const ScannedLine& scanned, std::size_t start,
                                         std::size_t end) const {
    if (auto refusal = refusal_for_comment(text, style, rules_)) return refusal;
    for (const LineComment& around : scanned.comments) {
      const std::string& close = patterns_[around.pattern].style.close;
      if (!around.real || close.empty() || around.start > start || around.end < end) continue;
      if (around.start == start && around.end == end) continue;  // the comment itself
      if (text.find(close) != std::string::npos) return "it contains \"" + close + "\"";
    }
    return std::nullopt;
  }

  // True when a closed comment starts where the line comment `comment` does and code
  // follows it on the line.
  bool opens_block_before_code(const LineComment& comment, const ScannedLine& scanned,
                               std::string_view line) const {
    return std::any_of(scanned.comments.begin(), scanned.comments.end(), [&](const auto& block) {
      return block.real && block.start == comment.start && block.end < line.size() &&
             !patterns_[block.pattern].style.close.empty() &&
             !platform::strip_view(line.substr(block.end)).empty();
    });
  }

  void refuse_line(const std::vector<std::size_t>& entries, std::string reason) {
    for (std::size_t entry : entries) set(entry, CommentOutcome::kSkipped);
    set(entries[0], CommentOutcome::kRefused, std::move(reason));
  }

  std::vector<SourceLine>& lines_;
  const std::vector<CommentPattern> patterns_;
  const CommentStyle prefix_style_;
  const ContentRules rules_;
  std::span<const PlannedComment> planned_;
  std::vector<CommentOutcome>& outcomes_;
  std::vector<std::optional<std::size_t>> last_close_;
  // Per line, reused: whether each pattern spanning lines closes after it, and its states at
  // the line's start.
  std::vector<bool> closes_later_;
  std::vector<BlockState> at_start_;
  bool changed_ = false;
};

// Adds what happened to the planned comments of `file` to the statistics.
void count_outcomes(const std::vector<CommentOutcome>& outcomes,
                    const std::vector<PlannedComment>& planned, const std::string& file,
                    InjectionStats& stats) {
  bool modified = false;
  for (std::size_t i = 0; i < outcomes.size(); ++i) {
    const auto where = [&] { return "at line " + planned[i].line.text() + " in " + file; };
    switch (outcomes[i].kind) {
      case CommentOutcome::kInjected:
        ++stats.comments_injected;
        modified = true;
        break;
      case CommentOutcome::kUnchanged:
      case CommentOutcome::kSkipped:
        break;
      case CommentOutcome::kFailed:
        stats.errors.push_back("Failed to inject comment " + where());
        break;
      case CommentOutcome::kRefused:
        stats.errors.push_back("Refused comment " + where() + ": " + outcomes[i].reason);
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
  text.reset();
  const CommentStyle prefix_style{std::string(comment_prefix), suffix_for(comment_prefix)};
  FileRewriter rewriter(lines, language, prefix_style, comments, outcomes);
  if (rewriter.run()) {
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
