#include "comments/file_rewrite.h"

#include <fmt/format.h>

#include <algorithm>
#include <mutex>
#include <optional>
#include <utility>

#include "comments/code_reading.h"
#include "comments/comment_form.h"
#include "comments/grammar_guard.h"
#include "comments/line_rewrite.h"
#include "comments/remark_harvest.h"
#include "platform/errors.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/walk.h"

namespace zerv::remark_planter {
namespace {

using remark_harvest::RemarkHarvest;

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

// The `occurrence`-th (from 0) of the `listed` comments of `line` whose text is `text`.
const LineComment* nth_with_text(const std::vector<const LineComment*>& listed,
                                 std::string_view line, std::string_view text,
                                 std::size_t occurrence) {
  for (const LineComment* comment : listed) {
    if (comment_text(*comment, line) == text && occurrence-- == 0) return comment;
  }
  return nullptr;
}

bool holds_text(const std::vector<const LineComment*>& listed, std::string_view line,
                std::string_view text) {
  return nth_with_text(listed, line, text, 0) != nullptr;
}

// True when `text` holds a Java Unicode escape: "\u" after an even number of backslashes.
bool holds_unicode_escape(std::string_view text) {
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '\\') continue;
    const std::size_t run = text.find_first_not_of('\\', i);
    if (run == std::string_view::npos) return false;
    if ((run - i) % 2 == 1 && text[run] == 'u') return true;
    i = run;
  }
  return false;
}

// The bytes of `line` that writing `text` as `comment`'s text changes, [start, end): empty
// where the edit only puts text in; the whole comment where it cannot be written.
std::pair<std::size_t, std::size_t> changed_range(std::string_view line, const LineComment& comment,
                                                  const CommentStyle& style,
                                                  std::string_view text) {
  const FormedComment formed = formed_comment(line, comment, style, text);
  if (formed.refusal) return {comment.start, comment.end};
  const std::string_view old = line.substr(comment.start, comment.end - comment.start);
  const std::string_view updated = formed.text;
  const auto [head, tail] = platform::shared_ends(old, updated);
  return {comment.start + head, comment.end - tail};
}

// True when `updated`, an edit of `old`, holds `needle` where the bytes it changed lie, or
// right beside them: an occurrence that only the bytes `old` kept make up is an old one.
bool holds_new(std::string_view old, std::string_view updated, std::string_view needle) {
  std::size_t head = 0;
  while (head < old.size() && head < updated.size() && old[head] == updated[head]) ++head;
  std::size_t tail = 0;
  while (tail < old.size() - head && tail < updated.size() - head &&
         old[old.size() - 1 - tail] == updated[updated.size() - 1 - tail]) {
    ++tail;
  }
  const std::size_t changed_end = updated.size() - tail;
  for (std::size_t at = updated.find(needle); at != std::string_view::npos;
       at = updated.find(needle, at + 1)) {
    if (at <= changed_end && head <= at + needle.size()) return true;
  }
  return false;
}

// Rewrites the lines of one file for its planned comments, in one pass over the lines. The
// file's text is read in place; only the rewritten lines are new.
class FileRewriter {
 public:
  // `grammar` reads the file when the language has one (or `alternative`, when it reads more
  // of the file, see GrammarGuard); the hand-written reader otherwise.
  FileRewriter(std::string_view text, std::string_view language, CommentStyle prefix_style,
               std::span<const PlannedComment> planned, std::vector<CommentOutcome>& outcomes,
               const GrammarLanguage* grammar, const GrammarLanguage* alternative,
               const ReadBudget& budget)
      : text_(text),
        patterns_(cached_comment_patterns(language)),
        prefix_style_(std::move(prefix_style)),
        rules_(rules_for(language)),
        reader_(language),
        planned_(planned),
        outcomes_(outcomes) {
    if (grammar) guard_.emplace(*grammar, text, kGrammarFileBytes, alternative, budget);
    reads_by_hand_ = !guard_ || !grammar->procedural_bodies.empty();
  }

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
        line_start_ = start;
        if (auto updated = rewrite(line, old, after, entries, states)) {
          if (guard_) edits_.push_back({{start, end, *updated}, edited_});
          if (!out_) {
            out_.emplace();
            out_->reserve(text_.size() + text_.size() / 4);
          }
          out_->append(text_.substr(copied_, start - copied_));
          out_->append(*updated);
          copied_ = end;
        }
      }
      if (reads_by_hand_) reader_.advance(old);
      start = after;
    }
    if (out_) out_->append(text_.substr(copied_));
    if (guard_ && out_) keep_safe_edits();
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

  // Re-reads the rewritten file by its grammar and takes back the line edits that change
  // what it reads outside comments; the rest of the file still goes in.
  void keep_safe_edits() {
    std::vector<TextEdit> edits;
    edits.reserve(edits_.size());
    for (const LineEdit& edit : edits_) edits.push_back(edit.edit);
    const auto unsafe = guard_->unsafe_edits(edits);
    if (unsafe.empty()) return;
    std::vector<TextEdit> kept;
    std::size_t next = 0;
    for (std::size_t i = 0; i < edits_.size(); ++i) {
      if (next < unsafe.size() && unsafe[next].first == i) {
        for (std::size_t entry : edits_[i].entries) {
          set(entry, CommentOutcome::kRefused, unsafe[next].second);
        }
        ++next;
      } else {
        kept.push_back(std::move(edits_[i].edit));
      }
    }
    if (kept.empty()) {
      out_.reset();
    } else {
      out_ = applied_edits(text_, kept);
    }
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
    // The comment each entry names: the one that holds the text extracted for it; for an
    // entry without one, the next in the line's order.
    std::vector<std::size_t> live;  // the entries still to write, with what they name
    std::vector<const LineComment*> named;
    std::size_t by_position = 0;
    for (const std::size_t entry : entries) {
      const PlannedComment& planned = planned_[entry];
      if (planned.adds && !listed.empty()) {
        set(entry, CommentOutcome::kRefused,
            "the line holds a comment now where the extraction found none: the file changed "
            "since the extraction");
        continue;
      }
      if (!planned.origin) {
        live.push_back(entry);
        named.push_back(by_position < listed.size() ? listed[by_position] : nullptr);
        ++by_position;
        continue;
      }
      if (const LineComment* found =
              nth_with_text(listed, old, *planned.origin, planned.occurrence)) {
        live.push_back(entry);
        named.push_back(found);
      } else if (holds_text(listed, old, platform::strip_view(planned.stored))) {
        set(entry, CommentOutcome::kUnchanged);  // written by an earlier run
      } else {
        set(entry, CommentOutcome::kRefused,
            "the line no longer holds the comment extracted from it: the file changed since "
            "the extraction");
      }
    }
    if (live.empty()) return std::nullopt;
    if (by_position > listed.size() && !(listed.empty() && by_position == 1)) {
      set(live[0], CommentOutcome::kRefused,
          fmt::format("{} entries for a line with {} comment{}", by_position, listed.size(),
                      listed.size() == 1 ? "" : "s"));
      for (std::size_t i = 1; i < live.size(); ++i) set(live[i], CommentOutcome::kSkipped);
      return std::nullopt;
    }
    const bool first_is_interpreter = line == 0 && is_interpreter_line(old);
    // "??/" is a backslash where the language reads trigraphs (escaped here, so that no
    // compiler of this file reads it as one).
    const bool ends_in_backslash =
        platform::rstrip_view(old).ends_with('\\') ||
        (rules_.trigraphs && platform::rstrip_view(old).ends_with("?\?/"));

    std::optional<std::string> updated;
    std::vector<std::size_t> edited;
    bool by_hand = false;  // a comment the grammar leaves to the hand-written reader
    if (listed.empty()) {
      const std::size_t entry = live[0];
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
      if (!refusal && guard_) {
        refusal = guard_->refusal_for_addition(line_start_ + old.size(),
                                               written_comment(comment, prefix_style_));
      }
      if (refusal) {
        set(entry, CommentOutcome::kRefused, std::move(*refusal));
        return std::nullopt;
      }
      updated = appended_line(old, written_comment(comment, prefix_style_));
      edited.push_back(entry);
    } else {
      std::vector<std::pair<std::size_t, const LineComment*>> changes;
      for (std::size_t k = 0; k < live.size(); ++k) {
        if (platform::strip_view(planned_[live[k]].stored) == comment_text(*named[k], old)) {
          set(live[k], CommentOutcome::kUnchanged);
        } else {
          changes.emplace_back(live[k], named[k]);
        }
      }
      if (changes.empty()) return std::nullopt;
      std::stable_sort(changes.begin(), changes.end(), [](const auto& a, const auto& b) {
        return a.second->start < b.second->start;
      });
      std::vector<Replacement> replacements;
      for (const auto& [entry, comment] : changes) {
        // A comment whose text as extracted starts with the delimiter again ("## Usage" shown
        // as "# Usage", "# #### Heading" as "#### Heading"): the entry holds those characters
        // as found, and no leading delimiter is dropped from it.
        const std::string_view text = comment_text(*comment, old).starts_with(prefix_style_.open)
                                          ? platform::strip_view(planned_[entry].stored)
                                          : platform::strip_view(planned_[entry].text);
        const CommentStyle& style = patterns_[comment->pattern].style;
        std::optional<std::string> refusal;
        if (first_is_interpreter) {
          refusal = "the first line is a \"#!\" line";
        } else if (!style.close.empty() &&
                   old.substr(comment->text_start, comment->text_end - comment->text_start)
                           .find(style.open) != std::string::npos) {
          // A nested comment: the language may close it further on than the extraction does.
          refusal = "the comment on that line holds another \"" + style.open + "\"";
        } else if (const auto [from, to] = changed_range(old, *comment, style, text);
                   overlaps_another_delimiter(before, *comment, from, to, guard_.has_value())) {
          refusal = "the comment on that line overlaps another comment's delimiter";
        } else if (style.close.empty() && opens_block_before_code(*comment, before, old)) {
          // "--[[ a ]] x = 1" in Lua: the line pattern takes the code after the block too.
          refusal = "the comment on that line is a block comment with code after it";
        } else if (rules_.java_escapes && holds_unicode_escape(old.substr(
                                              comment->start, comment->end - comment->start))) {
          // Java reads "\u000a" as a line end before it looks for comments: the text after it
          // may be code.
          refusal = "the comment on that line holds a \"\\u\" escape";
        } else if (rules_.trigraphs && style.close.empty() && ends_in_backslash) {
          // In C a line comment that ends in a backslash swallows the next line; replacing
          // it would bring that line back into the code.
          refusal = "the comment on that line continues onto the next one";
        } else {
          refusal = refusal_for(text, style, before, comment->start, comment->end,
                                comment_text(*comment, old));
        }
        FormedComment formed;
        if (!refusal) formed = formed_comment(old, *comment, style, text);
        if (!refusal) refusal = std::move(formed.refusal);
        if (!refusal && guard_) {
          refusal = guard_->refusal_for_comment(line_start_ + comment->start,
                                                line_start_ + comment->end, text, formed.text);
          if (!refusal && guard_->read_by_hand(line_start_ + comment->start,
                                               line_start_ + comment->end, formed.text)) {
            by_hand = true;
          }
        }
        if (refusal) {
          set(entry, CommentOutcome::kRefused, std::move(*refusal));
          continue;
        }
        // Of two edited comments that overlap, the second starts inside the first, whose text
        // it is part of: the first is the comment written.
        if (!replacements.empty() && comment->start < replacements.back().end) {
          set(entry, CommentOutcome::kRefused,
              "it lies inside another comment of that line, which is edited too");
          continue;
        }
        replacements.push_back({comment->start, comment->end, std::move(formed.text)});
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
    // And by the language's own rules, which the patterns above only approach: its grammar
    // reads the whole rewritten file once all lines are done (keep_safe_edits).
    if (!guard_ || by_hand) {
      if (auto refusal = reader_.refusal_for_rewrite(old, *updated)) {
        for (std::size_t entry : edited) set(entry, CommentOutcome::kRefused, *refusal);
        return std::nullopt;
      }
    }
    for (std::size_t entry : edited) set(entry, CommentOutcome::kInjected);
    edited_ = std::move(edited);
    return updated;
  }

  // Why `text` may not be written in `style` in place of the bytes [start, end) of a line
  // scanned as `scanned`, where the text `old_text` stood: the rules for any comment, and
  // the closing text of a comment around that place, which would end it early (one that
  // `old_text` held where the edit leaves it, with the bytes beside it, ends it where it
  // ended).
  std::optional<std::string> refusal_for(std::string_view text, const CommentStyle& style,
                                         const ScannedLine& scanned, std::size_t start,
                                         std::size_t end, std::string_view old_text = {}) const {
    if (auto refusal = refusal_for_comment(text, style, rules_)) return refusal;
    for (const LineComment& around : scanned.comments) {
      const std::string& close = patterns_[around.pattern].style.close;
      if (!around.real || close.empty() || around.start > start || around.end < end) continue;
      if (around.start == start && around.end == end) continue;  // the comment itself
      if (holds_new(old_text, text, close)) return "it contains \"" + close + "\"";
    }
    return std::nullopt;
  }

  // True when a closed comment opens where the line comment `comment` does and code
  // follows it on the line (a block opened on an earlier line opens nowhere on this one).
  bool opens_block_before_code(const LineComment& comment, const ScannedLine& scanned,
                               std::string_view line) const {
    return std::any_of(scanned.comments.begin(), scanned.comments.end(), [&](const auto& block) {
      return block.real && !block.continues_before && block.start == comment.start &&
             block.end < line.size() &&
             !patterns_[block.pattern].style.close.empty() &&
             !platform::strip_view(line.substr(block.end)).empty();
    });
  }

  std::string_view text_;
  const std::vector<CommentPattern>& patterns_;
  const CommentStyle prefix_style_;
  const ContentRules rules_;
  CodeReader reader_;
  std::optional<GrammarGuard> guard_;
  // The hand-written reader reads every line: there is no grammar, or the grammar leaves
  // some comments to it (GrammarGuard::read_by_hand).
  bool reads_by_hand_ = true;
  // Where the line being rewritten starts, the entries its rewrite carries, and every line
  // rewritten so far with its entries.
  std::size_t line_start_ = 0;
  std::vector<std::size_t> edited_;
  struct LineEdit {
    TextEdit edit;
    std::vector<std::size_t> entries;
  };
  std::vector<LineEdit> edits_;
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

// The grammars that read `text`, the text of `file_path`, a file of `language`.
GrammarChoice grammars_of(const fs::path& file_path, std::string_view language,
                          std::string_view text) {
  std::string suffix(platform::name_suffix(platform::file_name_of(file_path)));
  for (char& c : suffix) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return grammars_for(language, suffix, text);
}

// The comments that went into a file that could not be written fail, for `reason`.
void fail_injected(std::vector<CommentOutcome>& outcomes, const std::string& reason) {
  for (CommentOutcome& outcome : outcomes) {
    if (outcome.kind == CommentOutcome::kInjected) outcome = {CommentOutcome::kFailed, reason};
  }
}

}  // namespace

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

std::optional<RewrittenFile> rewrite_comments(const fs::path& file_path, std::string_view language,
                                              std::string_view comment_prefix,
                                              std::span<const PlannedComment> comments,
                                              std::vector<CommentOutcome>& outcomes,
                                              const ReadBudget& budget) {
  outcomes.assign(comments.size(), {CommentOutcome::kFailed, {}});
  std::optional<std::string> text;
  platform::FileVersion version;
  try {
    // Devices and FIFOs are never opened: reading some of them has effects of its own.
    if (platform::followed_kind(file_path) == platform::EntryKind::kRegular) {
      text = platform::read_file_version(file_path, version);
    }
  } catch (const std::exception& error) {
    outcomes.assign(comments.size(), {CommentOutcome::kFailed, reason_of(error)});
    return std::nullopt;
  }
  if (!text || !platform::is_valid_utf8(*text)) return std::nullopt;

  const CommentStyle prefix_style{std::string(comment_prefix), suffix_for(comment_prefix)};
  const auto [grammar, alternative] = grammars_of(file_path, language, *text);
  std::optional<std::string> updated =
      FileRewriter(*text, language, prefix_style, comments, outcomes, grammar, alternative, budget)
          .run();
  if (!updated) return std::nullopt;
  return RewrittenFile{file_path, version, std::move(*updated)};
}

void put_in_place(const RewrittenFile& file, std::vector<CommentOutcome>& outcomes,
                  std::string_view shown, platform::TempSweep* sweep) {
  try {
    platform::FileReplacement replacement(
        fs::is_symlink(file.path) ? fs::canonical(file.path) : file.path, std::nullopt, sweep);
    replacement.replace_only(file.version);
    replacement.append(file.text);
    replacement.commit();
  } catch (const platform::FileChanged&) {
    // The other program's lines stay; the comments can go in with the next extraction.
    fail_injected(outcomes, std::string(shown) + " changed while the comments were injected");
  } catch (const std::exception& error) {
    fail_injected(outcomes, reason_of(error));
  }
}

}  // namespace zerv::remark_planter
