#include "comments/remark_planter.h"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <deque>
#include <iterator>
#include <mutex>
#include <stdexcept>
#include <system_error>

#include "comments/code_reading.h"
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
  const std::string_view trimmed = platform::strip_view(content);
  if (!trimmed.starts_with(prefix)) return content;
  std::string text = platform::strip(trimmed.substr(prefix.size()));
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

// What injection reads of a value: its type, and for a text or number its value, for a list
// or object its size (the members become nulls). Unlike a copy, this costs no recursion
// however deep the value is nested.
Json shape_of(const Json& value) {
  if (value.is_array()) return Json::array_t(value.size());
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [name, member] : value.items()) out[name] = nullptr;
    return out;
  }
  return value;
}

bool is_empty_field(const EntryField& field) {
  if (!field.present) return true;
  return field.is_text ? field.text.empty() : is_empty_value(&field.other);
}

// Appends the one-line comments of record `number` to `planned` and counts the entries
// that are ranges or no positive number. Throws for a record of the wrong shape.
void gather_comments(const CommentRecord& record, std::size_t number, const std::string& prefix,
                     std::vector<PlannedComment>& planned, InjectionStats& stats) {
  if (!record.comments) {
    const Json* comments = member(record.value, "comments");
    if (comments == nullptr) return;
    // An empty text or object holds no entries; anything else is wrong.
    if ((comments->is_string() || comments->is_object()) && is_empty_value(comments)) return;
    throw std::runtime_error(shape_error(number, "has \"comments\" that is not a list"));
  }
  const std::vector<CommentEntry>& entries = *record.comments;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const CommentEntry& entry = entries[e];
    if (!entry.is_object) throw std::runtime_error(shape_error(number, e + 1, "is not an object"));
    if (is_empty_field(entry.line) || is_empty_field(entry.content)) continue;
    if (!entry.line.is_text) {
      throw std::runtime_error(shape_error(number, e + 1, "has a \"line\" that is not text"));
    }
    auto line = RemarkPlanter::validate_line_number(entry.line.text);
    if (!line) {
      ++stats.skipped_multiline;
      continue;
    }
    if (!entry.content.is_text) {
      throw std::runtime_error(shape_error(number, e + 1, "has a \"content\" that is not text"));
    }
    const std::string& content = entry.content.text;
    planned.push_back({std::move(*line), content, comment_text_for(content, prefix)});
  }
}

// Reads the comments file's array straight into records, as the parser reports its parts.
// Values that injection does not read member by member (records that are no object, a
// record's "file" and a "comments" that is no list, entries that are no object, a "line" or
// "content" that is no text) are built as JSON values; the records' other members and the
// entries' other members, which injection never reads, are built and dropped. A repeated
// member replaces the earlier one, as in a parsed document.
class RecordReader {
 public:
  std::vector<CommentRecord> records;

  bool null() { return builder_ ? builder_->null() : scalar(Json(nullptr)); }
  bool boolean(bool value) { return builder_ ? builder_->boolean(value) : scalar(Json(value)); }
  bool number_integer(Json::number_integer_t value) {
    return builder_ ? builder_->number_integer(value) : scalar(Json(value));
  }
  bool number_unsigned(Json::number_unsigned_t value) {
    return builder_ ? builder_->number_unsigned(value) : scalar(Json(value));
  }
  bool number_float(Json::number_float_t value, const std::string& text) {
    return builder_ ? builder_->number_float(value, text) : scalar(Json(value));
  }
  bool binary(Json::binary_t& /*value*/) { return false; }  // not in JSON text

  bool string(std::string& value) {
    if (builder_) return builder_->string(value);
    if (!frames_.empty() && frames_.back() == Frame::kEntry && field_ != nullptr) {
      field_->is_text = true;
      field_->text = value;  // a copy: the parser's buffer keeps its room for the next text
      return true;
    }
    return scalar(Json(std::move(value)));
  }

  bool start_object(std::size_t size) {
    if (builder_) return nested_start(builder_->start_object(size));
    if (frames_.empty()) return false;  // the document must be an array
    switch (frames_.back()) {
      case Frame::kTop:
        records.emplace_back().value = Json::object();
        frames_.push_back(Frame::kRecord);
        return true;
      case Frame::kEntries:
        entries_.emplace_back().is_object = true;
        frames_.push_back(Frame::kEntry);
        return true;
      default:
        return start_built(target()) && nested_start(builder_->start_object(size));
    }
  }

  bool start_array(std::size_t size) {
    if (builder_) return nested_start(builder_->start_array(size));
    if (frames_.empty()) {
      frames_.push_back(Frame::kTop);
      return true;
    }
    if (frames_.back() == Frame::kRecord && key_ == "comments") {
      record().comments.emplace();
      entries_.clear();
      frames_.push_back(Frame::kEntries);
      return true;
    }
    return start_built(target()) && nested_start(builder_->start_array(size));
  }

  bool key(std::string& name) {
    if (builder_) return builder_->key(name);
    key_ = name;
    field_ = nullptr;
    if (frames_.back() == Frame::kRecord && key_ == "comments") {
      // A later "comments" replaces an earlier one, list or not.
      record().comments.reset();
      record().value.erase("comments");
    } else if (frames_.back() == Frame::kEntry) {
      CommentEntry& current = entry();
      if (key_ == "line") field_ = &current.line;
      if (key_ == "content") field_ = &current.content;
      if (field_ != nullptr) *field_ = {true};
    }
    return true;
  }

  bool end_object() {
    if (builder_) return nested_end(builder_->end_object());
    frames_.pop_back();
    return true;
  }
  bool end_array() {
    if (builder_) return nested_end(builder_->end_array());
    if (frames_.back() == Frame::kEntries) {
      // Moved once, into a list of the right size.
      std::vector<CommentEntry>& list = *record().comments;
      list.reserve(entries_.size());
      std::move(entries_.begin(), entries_.end(), std::back_inserter(list));
      entries_.clear();
    }
    frames_.pop_back();
    return true;
  }

  bool parse_error(std::size_t /*position*/, const std::string& /*token*/,
                   const nlohmann::detail::exception& /*error*/) {
    return false;
  }

 private:
  enum class Frame { kTop, kRecord, kEntries, kEntry };

  CommentRecord& record() { return records.back(); }
  CommentEntry& entry() { return entries_.back(); }

  // Where the next value that is not read member by member goes.
  Json* target() {
    switch (frames_.back()) {
      case Frame::kTop:
        return &records.emplace_back().value;
      case Frame::kRecord:
        return key_ == "file" || key_ == "comments" ? &record().value[key_] : &ignored_;
      case Frame::kEntries:
        return &entries_.emplace_back().value;
      case Frame::kEntry:
        return field_ != nullptr ? &field_->other : &ignored_;
    }
    return &ignored_;
  }

  bool scalar(Json value) {
    if (frames_.empty()) return false;  // the document must be an array
    *target() = std::move(value);
    return true;
  }

  bool start_built(Json* into) {
    builder_.emplace(*into, false);
    depth_ = 0;
    return true;
  }
  bool nested_start(bool ok) {
    ++depth_;
    return ok;
  }
  bool nested_end(bool ok) {
    if (--depth_ == 0) builder_.reset();
    return ok;
  }

  // Builds one value through the library's own document builder.
  using Builder = nlohmann::detail::json_sax_dom_parser<Json>;

  std::vector<Frame> frames_;
  // The entries of the comments list being read: a deque, which never moves them as it grows.
  std::deque<CommentEntry> entries_;
  std::string key_;
  EntryField* field_ = nullptr;  // the member of the current entry being read, if read
  Json ignored_;                 // other members of records and of entries
  std::optional<Builder> builder_;
  std::size_t depth_ = 0;
};

// The comment patterns of `language` as comment_patterns_of gives them, made once per
// language: every injected file of a language needs them.
const std::vector<CommentPattern>& cached_comment_patterns(std::string_view language) {
  struct LazyPatterns {
    std::once_flag once;
    std::vector<CommentPattern> patterns;
  };
  static const std::vector<CommentPattern> kNoPatterns;
  static std::vector<LazyPatterns> table(RemarkHarvest::COMMENT_PATTERNS.size());
  const remark_harvest::LanguagePatterns* entry = RemarkHarvest::patterns_of(language);
  if (entry == nullptr) return kNoPatterns;
  LazyPatterns& lazy =
      table[static_cast<std::size_t>(entry - RemarkHarvest::COMMENT_PATTERNS.data())];
  std::call_once(lazy.once, [&] { lazy.patterns = comment_patterns_of(language); });
  return lazy.patterns;
}

// The comments file's text, or nothing when it is missing, unreadable, not UTF-8 or starts
// with a byte-order mark.
std::optional<std::string> comments_file_text(const fs::path& json_path) {
  std::error_code ec;
  if (!fs::exists(json_path, ec)) return std::nullopt;
  std::string bytes = platform::read_file(json_path);
  // The JSON parser would skip a byte-order mark silently; the file is refused instead.
  if (bytes.starts_with("\xEF\xBB\xBF")) return std::nullopt;
  // Without a carriage return the text is the bytes themselves: no copy needed.
  if (bytes.find('\r') == std::string::npos) {
    if (!platform::is_valid_utf8(bytes)) return std::nullopt;
    return bytes;
  }
  return platform::read_text_strict(bytes);
}

// Rewrites the lines of one file for its planned comments, in one pass over the lines. The
// file's text is read in place; only the rewritten lines are new.
class FileRewriter {
 public:
  FileRewriter(std::string_view text, std::string_view language, CommentStyle prefix_style,
               std::span<const PlannedComment> planned, std::vector<CommentOutcome>& outcomes)
      : text_(text),
        patterns_(cached_comment_patterns(language)),
        prefix_style_(std::move(prefix_style)),
        rules_(rules_for(language)),
        reader_(language),
        planned_(planned),
        outcomes_(outcomes) {}

  // The new text of the file, or nothing when no line changed.
  std::optional<std::string> run() {
    // The planned comments by line, each line's in their order. Lines past the end are never
    // reached: their comments keep the failed outcome they start with.
    std::vector<std::pair<std::size_t, std::size_t>> by_line;
    by_line.reserve(planned_.size());
    for (std::size_t i = 0; i < planned_.size(); ++i) {
      if (const auto index = planned_[i].line.index()) by_line.emplace_back(*index - 1, i);
    }
    const auto by_index = [](const auto& a, const auto& b) { return a.first < b.first; };
    if (!std::is_sorted(by_line.begin(), by_line.end(), by_index)) {
      std::stable_sort(by_line.begin(), by_line.end(), by_index);
    }
    find_last_closes();

    std::vector<BlockState> states(last_close_.size(), BlockState::kOutside);
    std::vector<std::size_t> entries;
    std::size_t next = 0;
    std::size_t start = 0;
    // Lines end at LF, CRLF or a lone CR, as split_source_lines() splits them.
    for (std::size_t line = 0; start < text_.size() && next < by_line.size(); ++line) {
      const std::size_t found = text_.find_first_of("\r\n", start);
      const std::size_t end = found == std::string_view::npos ? text_.size() : found;
      std::size_t after = end;
      if (found != std::string_view::npos) after += text_.compare(end, 2, "\r\n") == 0 ? 2 : 1;
      const std::string_view old = text_.substr(start, end - start);
      if (by_line[next].first != line) {
        advance_states(old, patterns_, states);
      } else {
        entries.clear();
        for (; next < by_line.size() && by_line[next].first == line; ++next) {
          entries.push_back(by_line[next].second);
        }
        if (auto updated = rewrite(line, old, after, entries, states)) {
          if (!out_) {
            out_.emplace();
            out_->reserve(text_.size() + text_.size() / 4);
          }
          out_->append(text_.substr(copied_, start - copied_));
          out_->append(*updated);
          copied_ = end;
        }
      }
      reader_.advance(old);
      start = after;
    }
    if (out_) out_->append(text_.substr(copied_));
    return std::move(out_);
  }

 private:
  // For each pattern that spans lines, where its closing text last occurs: a comment left open
  // at the end of an earlier line closes somewhere, one left open on that line or later never
  // does. A closing text holds no line end, so the last occurrence lies on the last line that
  // holds one.
  void find_last_closes() {
    for (const CommentPattern& pattern : patterns_) {
      if (!pattern.spans_lines) continue;
      const std::size_t at = text_.rfind(pattern.style.close);
      last_close_.push_back(at == std::string_view::npos ? std::nullopt
                                                         : std::optional<std::size_t>(at));
    }
    closes_later_.resize(last_close_.size());
  }

  void set(std::size_t entry, CommentOutcome::Kind kind, std::string reason = {}) {
    outcomes_[entry] = {kind, std::move(reason)};
  }

  // The text of line `line` (`old`, the next line starting at `next_start`) rewritten for its
  // planned comments `entries`, or nothing when it stays as it is; `states` holds the states
  // at the line's start and is left at its end.
  std::optional<std::string> rewrite(std::size_t line, std::string_view old, std::size_t next_start,
                                     const std::vector<std::size_t>& entries,
                                     std::vector<BlockState>& states) {
    for (std::size_t b = 0; b < last_close_.size(); ++b) {
      closes_later_[b] = last_close_[b] && *last_close_[b] >= next_start;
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
      return std::nullopt;
    }
    const bool first_is_interpreter = line == 0 && is_interpreter_line(old);
    const bool ends_in_backslash = platform::rstrip_view(old).ends_with('\\');

    std::optional<std::string> updated;
    std::vector<std::size_t> edited;
    if (listed.empty()) {
      const std::size_t entry = entries[0];
      const std::string comment = platform::strip(planned_[entry].text);
      std::optional<std::string> refusal;
      if (first_is_interpreter) {
        refusal = "the first line is a \"#!\" line";
      } else if (ends_in_backslash) {
        // A comment after a continuation backslash would cut the statement in two.
        refusal = "the line continues onto the next one";
      } else {
        refusal = refusal_for(comment, prefix_style_, before, old.size(), old.size());
      }
      if (refusal) {
        set(entry, CommentOutcome::kRefused, std::move(*refusal));
        return std::nullopt;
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
      if (changes.empty()) return std::nullopt;
      std::sort(changes.begin(), changes.end(),
                [](const auto& a, const auto& b) { return a.second->start < b.second->start; });
      for (std::size_t k = 1; k < changes.size(); ++k) {
        if (changes[k].second->start < changes[k - 1].second->end) {
          refuse_line(entries, "two edited comments on that line overlap");
          return std::nullopt;
        }
      }
      std::vector<Replacement> replacements;
      for (const auto& [entry, comment] : changes) {
        const std::string_view text = platform::strip_view(planned_[entry].text);
        const CommentStyle& style = patterns_[comment->pattern].style;
        std::optional<std::string> refusal;
        if (first_is_interpreter) {
          refusal = "the first line is a \"#!\" line";
        } else if (!style.close.empty() &&
                   old.substr(comment->text_start, comment->text_end - comment->text_start)
                           .find(style.open) != std::string::npos) {
          // A nested comment: the language may close it further on than the extraction does.
          refusal = "the comment on that line holds another \"" + style.open + "\"";
        } else if (overlaps_another_delimiter(before, *comment)) {
          refusal = "the comment on that line overlaps another comment's delimiter";
        } else if (style.close.empty() && opens_block_before_code(*comment, before, old)) {
          // "--[[ a ]] x = 1" in Lua: the line pattern takes the code after the block too.
          refusal = "the comment on that line is a block comment with code after it";
        } else if (rules_.trigraphs && style.close.empty() && ends_in_backslash) {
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
        replacements.push_back({comment->start, comment->end,
                                rewritten_comment(old, *comment, style, text),
                                !style.close.empty()});
        edited.push_back(entry);
      }
      if (replacements.empty()) return std::nullopt;
      updated = replaced_line(old, replacements);
    }

    if (*updated == old) {
      for (std::size_t entry : edited) set(entry, CommentOutcome::kUnchanged);
      return std::nullopt;
    }
    // The last guard: the line must read the same with its comments removed, and comments
    // spanning lines must leave it as they entered it, so nothing else in the file moves.
    const ScannedLine after = scan_line(*updated, patterns_, at_start_, closes_later_);
    if (after.at_end != before.at_end ||
        code_outside_comments(*updated, after) != code_outside_comments(old, before)) {
      for (std::size_t entry : edited) {
        set(entry, CommentOutcome::kRefused, "the rewrite would change the code around it");
      }
      return std::nullopt;
    }
    // And by the language's own rules, which the patterns above only approach.
    if (auto refusal = reader_.refusal_for_rewrite(old, *updated)) {
      for (std::size_t entry : edited) set(entry, CommentOutcome::kRefused, *refusal);
      return std::nullopt;
    }
    for (std::size_t entry : edited) set(entry, CommentOutcome::kInjected);
    return updated;
  }

  // Why `text` may not be written in `style` in place of the bytes [start, end) of a line
  // scanned as `scanned`: the rules for any comment, and the closing text of a comment
  // around that place, which would end it early.
  std::optional<std::string> refusal_for(std::string_view text, const CommentStyle& style,
                                         const ScannedLine& scanned, std::size_t start,
                                         std::size_t end) const {
    if (auto refusal = refusal_for_comment(text, style, rules_)) return refusal;
    for (const LineComment& around : scanned.comments) {
      const std::string& close = patterns_[around.pattern].style.close;
      if (!around.real || close.empty() || around.start > start || around.end < end) continue;
      if (around.start == start && around.end == end) continue;  // the comment itself
      if (text.find(close) != std::string_view::npos) return "it contains \"" + close + "\"";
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

  std::string_view text_;
  const std::vector<CommentPattern>& patterns_;
  const CommentStyle prefix_style_;
  const ContentRules rules_;
  CodeReader reader_;
  std::span<const PlannedComment> planned_;
  std::vector<CommentOutcome>& outcomes_;
  std::vector<std::optional<std::size_t>> last_close_;
  // Per line, reused: whether each pattern spanning lines closes after it, and its states at
  // the line's start.
  std::vector<bool> closes_later_;
  std::vector<BlockState> at_start_;
  // The new text up to the end of the last rewritten line, and where in the old text it
  // stands.
  std::optional<std::string> out_;
  std::size_t copied_ = 0;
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
  // Plain digits without a leading zero are already in the form the parser gives.
  const auto is_digit = [](char c) { return c >= '0' && c <= '9'; };
  if (!line_str.empty() && line_str.front() != '0' &&
      std::all_of(line_str.begin(), line_str.end(), is_digit)) {
    return LineNumber(std::string(line_str));
  }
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
    if (platform::names_regular_file(file_path)) text = platform::read_file(file_path);
  } catch (const std::exception&) {
  }
  if (!text || !platform::is_valid_utf8(*text)) return outcomes;

  const CommentStyle prefix_style{std::string(comment_prefix), suffix_for(comment_prefix)};
  std::optional<std::string> updated =
      FileRewriter(*text, language, prefix_style, comments, outcomes).run();
  text.reset();
  if (updated) {
    try {
      platform::write_file_atomic(file_path, *updated);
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
    const auto text = comments_file_text(json_path);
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

std::optional<std::vector<CommentRecord>> RemarkPlanter::load_comment_records(
    const fs::path& json_path) {
  try {
    const auto text = comments_file_text(json_path);
    if (!text) return std::nullopt;
    RecordReader reader;
    if (!Json::sax_parse(*text, &reader)) return std::nullopt;
    return std::move(reader.records);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

CommentRecord CommentRecord::from_json(const Json& record) {
  CommentRecord out;
  if (!record.is_object()) {
    out.value = shape_of(record);
    return out;
  }
  out.value = Json::object();
  for (const auto& [name, value] : record.items()) {
    if (name == "file" || (name == "comments" && !value.is_array())) {
      out.value[name] = shape_of(value);
    }
  }
  const auto list = record.find("comments");
  if (list == record.end() || !list->is_array()) return out;
  std::vector<CommentEntry>& entries = out.comments.emplace();
  entries.reserve(list->size());
  for (const Json& value : *list) {
    CommentEntry& entry = entries.emplace_back();
    if (!value.is_object()) {
      entry.value = shape_of(value);
      continue;
    }
    entry.is_object = true;
    for (auto [name, field] : {std::pair{"line", &entry.line}, {"content", &entry.content}}) {
      const auto found = value.find(name);
      if (found == value.end()) continue;
      field->present = true;
      if (found->is_string()) {
        field->is_text = true;
        field->text = found->get_ref<const std::string&>();
      } else {
        field->other = shape_of(*found);
      }
    }
  }
  return out;
}

InjectionStats RemarkPlanter::inject_comments(const std::vector<Json>& comments_data,
                                              const std::optional<fs::path>& current_dir) const {
  std::vector<CommentRecord> records;
  records.reserve(comments_data.size());
  for (const Json& record : comments_data) records.push_back(CommentRecord::from_json(record));
  return inject_comment_records(records, current_dir);
}

InjectionStats RemarkPlanter::inject_comment_records(
    const std::vector<CommentRecord>& records, const std::optional<fs::path>& current_dir) const {
  const fs::path base = current_dir.value_or(fs::current_path());
  const fs::path real_base = fs::canonical(base);
  InjectionStats stats;

  for (std::size_t r = 0; r < records.size(); ++r) {
    const CommentRecord& record = records[r];
    const std::size_t number = r + 1;
    if (!record.value.is_object()) {
      throw std::runtime_error(shape_error(number, "is not an object"));
    }
    const Json* file_value = member(record.value, "file");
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
