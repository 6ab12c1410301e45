/*
 * Turns one record of the comments file into entries and works out which extracted comment each
 * edited entry replaces. gather_entries checks the record's shape and collects its one-line
 * entries. origins_of and origins_in list the one-line comments from the file of extracted
 * comments or from the source bytes. plan_entries groups both by line number and pairs them within
 * each line. The result is a plan of replacements and additions, or a refusal for each line whose
 * entries cannot be paired.
 */
#include "comments/entry_matching.h"

#include <fmt/format.h>

#include <algorithm>
#include <numeric>
#include <span>
#include <stdexcept>
#include <utility>

#include "comments/comments_file_reader.h"
#include "comments/remark_harvest.h"
#include "platform/text.h"

namespace zerv::remark_planter {
namespace {

using remark_harvest::RemarkHarvest;

// A field counts as empty when it is absent, when its text is empty, or when its non-text value is
// empty by is_empty_value's rule.
bool is_empty_field(const EntryField& field) {
  if (!field.present) return true;
  return field.is_text ? field.text.empty() : is_empty_value(&field.other);
}

}  // namespace

// `out` may be null, so a caller can check the shape and get the `plain` answer without keeping
// any entries.
bool gather_entries(const CommentRecord& record, std::size_t number, std::vector<RecordEntry>* out,
                    InjectionStats& stats) {
  // No parsed list is here, so the raw member decides: a missing member is accepted, and so is an
  // empty text or object.
  if (!record.comments) {
    const Json* comments = member(record.value, "comments");
    if (comments == nullptr) return true;
    // An empty text or object holds no entries; anything else is wrong.
    if ((comments->is_string() || comments->is_object()) && is_empty_value(comments)) return true;
    throw std::runtime_error(shape_error(number, "has \"comments\" that is not a list"));
  }
  const std::vector<CommentEntry>& entries = *record.comments;
  bool plain = true;
  for (std::size_t e = 0; e < entries.size(); ++e) {
    const CommentEntry& entry = entries[e];
    if (!entry.is_object) throw std::runtime_error(shape_error(number, e + 1, "is not an object"));
    // An entry with no line is skipped before its content is looked at, so its content is never
    // checked.
    if (is_empty_field(entry.line)) continue;
    if (is_empty_field(entry.content)) {
      // Cleared: it changes nothing, but it still stands for one of its line's comments.
      if (!entry.line.is_text) continue;
      // A cleared entry whose line is not a valid single line is dropped without being counted in
      // skipped_multiline.
      if (auto line = RemarkPlanter::validate_line_number(entry.line.text); line && out) {
        out->push_back({std::move(*line), std::nullopt});
      }
      continue;
    }
    if (!entry.line.is_text) {
      throw std::runtime_error(shape_error(number, e + 1, "has a \"line\" that is not text"));
    }
    // Range lines or non-positive numbers fail validation. Such entries are counted and skipped,
    // not rejected.
    auto line = RemarkPlanter::validate_line_number(entry.line.text);
    if (!line) {
      ++stats.skipped_multiline;
      continue;
    }
    if (!entry.content.is_text) {
      throw std::runtime_error(shape_error(number, e + 1, "has a \"content\" that is not text"));
    }
    // Stripping shortens the view only when there is white space at either end, so a size change
    // marks the content as not plain.
    if (platform::strip_view(entry.content.text).size() != entry.content.text.size()) plain = false;
    if (out) out->push_back({std::move(*line), entry.content.text});
  }
  return plain;
}

std::vector<Origin> origins_of(const CommentRecord& extracted) {
  std::vector<Origin> origins;
  if (!extracted.comments) return origins;
  for (const CommentEntry& entry : *extracted.comments) {
    // An entry whose line or content is not text cannot name a comment, so it is left out instead
    // of failing.
    if (!entry.line.is_text || !entry.content.is_text) continue;
    if (auto line = RemarkPlanter::validate_line_number(entry.line.text)) {
      origins.push_back({line->text(), entry.content.text});
    }
  }
  return origins;
}

std::vector<Origin> origins_in(const std::string& bytes, std::string_view language) {
  std::vector<Origin> origins;
  for (remark_harvest::RemarkSpan& span :
       RemarkHarvest::extract_comments_from_content(platform::read_text_lossy(bytes), language)) {
    // Only single-line spans are kept. This matches gather_entries, which keeps only one-line
    // entries.
    if (span.start_line == span.end_line) {
      origins.push_back({std::to_string(span.start_line), std::move(span.comment_text)});
    }
  }
  return origins;
}

EntryPlan plan_entries(const std::vector<RecordEntry>& entries,
                       const std::vector<Origin>& origins) {
  // The origins and the entries by line: their indices sorted by the line's digits (shorter
  // first, so that lines in their numbers' order are sorted already), each line's own in
  // their order. Sorted lists, not maps: a record has a few dozen entries, and this runs once
  // per edited record.
  const auto line_less = [](std::string_view a, std::string_view b) {
    // Comparing by length and then by text puts digit strings in numeric order, so "9" sorts
    // before "12".
    return a.size() != b.size() ? a.size() < b.size() : a < b;
  };
  const auto by_line = [&](std::size_t count, const auto& line_of) {
    std::vector<std::size_t> order(count);
    std::iota(order.begin(), order.end(), std::size_t{0});
    // The sort is stable, so entries on the same line keep their order in the record. That order
    // is what the in-order pairing relies on.
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
      return line_less(line_of(a), line_of(b));
    });
    return order;
  };
  const std::vector<std::size_t> origin_order =
      by_line(origins.size(), [&](std::size_t o) -> std::string_view { return origins[o].line; });
  const std::vector<std::size_t> entry_order = by_line(
      entries.size(), [&](std::size_t i) -> std::string_view { return entries[i].line.text(); });
  const auto text_at = [&](std::size_t at) -> const std::string& {
    return origins[origin_order[at]].text;
  };

  // Each line's entries, [begin, end) of entry_order, and its comments, [from, to) of
  // origin_order; the lines in the order of their first entries.
  struct Line {
    std::size_t begin, end, from, to;
  };
  std::vector<Line> lines;
  // Example: entries on lines "12", "9", "12" give entry_order [1,0,2] and two groups, "9" at
  // [0,1) and "12" at [1,3).
  for (std::size_t begin = 0; begin < entry_order.size();) {
    const std::string_view line = entries[entry_order[begin]].line.text();
    std::size_t end = begin + 1;
    while (end < entry_order.size() && entries[entry_order[end]].line.text() == line) ++end;
    const auto from = std::lower_bound(
        origin_order.begin(), origin_order.end(), line,
        [&](std::size_t o, std::string_view digits) { return line_less(origins[o].line, digits); });
    const auto to = std::upper_bound(
        from, origin_order.end(), line,
        [&](std::string_view digits, std::size_t o) { return line_less(digits, origins[o].line); });
    lines.push_back({begin, end, static_cast<std::size_t>(from - origin_order.begin()),
                     static_cast<std::size_t>(to - origin_order.begin())});
    begin = end;
  }
  // The smallest index in each group is entry_order[begin], thanks to the stable sort. So in the
  // example, line "12" (index 0) comes before line "9" (index 1).
  std::sort(lines.begin(), lines.end(), [&](const Line& a, const Line& b) {
    return entry_order[a.begin] < entry_order[b.begin];
  });

  EntryPlan plan;
  // For each entry, where its comment stands in origin_order, or nothing; and where its
  // line's comments start there.
  constexpr std::size_t kNone = static_cast<std::size_t>(-1);
  std::vector<std::size_t> named(entries.size(), kNone);
  std::vector<std::size_t> line_from(entries.size(), 0);
  std::vector<bool> unknown(entries.size(), false);
  std::vector<bool> taken;
  std::vector<std::size_t> rest;
  std::vector<std::size_t> left;
  for (const Line& at : lines) {
    const std::span<const std::size_t> indices(entry_order.data() + at.begin, at.end - at.begin);
    for (const std::size_t i : indices) line_from[i] = at.from;
    const std::size_t texts = at.to - at.from;
    // Entries on this line stay unnamed, so the final loop marks each one with content as an
    // addition.
    if (texts == 0) continue;  // no comment there: the entries add one
    if (indices.size() == texts) {
      for (std::size_t k = 0; k < indices.size(); ++k) named[indices[k]] = at.from + k;
      continue;
    }
    // Counts differ here. First, an entry whose stripped content is exactly a still-free comment's
    // text claims that comment.
    taken.assign(texts, false);
    for (const std::size_t i : indices) {
      if (!entries[i].content) continue;
      const std::string_view text = platform::strip_view(*entries[i].content);
      for (std::size_t k = 0; k < texts; ++k) {
        if (!taken[k] && text_at(at.from + k) == text) {
          taken[k] = true;
          named[i] = at.from + k;
          break;
        }
      }
    }
    rest.clear();
    for (const std::size_t i : indices) {
      if (named[i] == kNone) rest.push_back(i);
    }
    left.clear();
    for (std::size_t k = 0; k < texts; ++k) {
      if (!taken[k]) left.push_back(at.from + k);
    }
    // Example: comments "a","b" with entries "a","x","y" gives "a" taken, rest [x,y] and left [b].
    // Both are then marked unknown, and the line is refused with "3 entries for a line with 2
    // comments".
    bool refused = false;
    for (std::size_t r = 0; r < rest.size(); ++r) {
      if (rest.size() == left.size()) {
        named[rest[r]] = left[r];
        continue;
      }
      unknown[rest[r]] = true;
      // A cleared entry becomes unknown but raises no refusal, and only the first unknown entry
      // with content on a line records one.
      if (refused || !entries[rest[r]].content) continue;
      refused = true;
      plan.refused_lines.emplace_back(
          entries[rest[r]].line.text(),
          indices.size() > texts
              ? fmt::format("{} entries for a line with {} comment{}", indices.size(), texts,
                            texts == 1 ? "" : "s")
              : "cannot tell which comment of that line the entry names (entries of that line "
                "were deleted or added)");
    }
  }
  // Entries are visited in record order, so the plan follows the record, not the line order.
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RecordEntry& entry = entries[i];
    if (!entry.content || unknown[i]) continue;
    PlannedComment planned{entry.line, *entry.content, {}};
    if (named[i] != kNone) {
      const std::string& origin = text_at(named[i]);
      if (platform::strip_view(*entry.content) == origin) continue;  // not edited
      std::size_t occurrence = 0;
      // The occurrence counts the same text earlier on this line. Example: for comments
      // "a","b","a", an entry named at the third has occurrence 1.
      for (std::size_t k = line_from[i]; k < named[i]; ++k) occurrence += text_at(k) == origin;
      planned.occurrence = occurrence;
      planned.origin = origin;
    } else {
      planned.adds = true;
    }
    plan.planned.push_back(std::move(planned));
  }
  return plan;
}

}  // namespace zerv::remark_planter
