#include "comments/entry_matching.h"

#include <fmt/format.h>

#include <algorithm>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include "comments/comments_file_reader.h"
#include "comments/remark_harvest.h"
#include "platform/text.h"

namespace zerv::remark_planter {
namespace {

using remark_harvest::RemarkHarvest;

bool is_empty_field(const EntryField& field) {
  if (!field.present) return true;
  return field.is_text ? field.text.empty() : is_empty_value(&field.other);
}

}  // namespace

bool gather_entries(const CommentRecord& record, std::size_t number, std::vector<RecordEntry>* out,
                    InjectionStats& stats) {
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
    if (is_empty_field(entry.line)) continue;
    if (is_empty_field(entry.content)) {
      // Cleared: it changes nothing, but it still stands for one of its line's comments.
      if (!entry.line.is_text) continue;
      if (auto line = RemarkPlanter::validate_line_number(entry.line.text); line && out) {
        out->push_back({std::move(*line), std::nullopt});
      }
      continue;
    }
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
    if (platform::strip_view(entry.content.text).size() != entry.content.text.size()) plain = false;
    if (out) out->push_back({std::move(*line), entry.content.text});
  }
  return plain;
}

std::vector<Origin> origins_of(const CommentRecord& extracted) {
  std::vector<Origin> origins;
  if (!extracted.comments) return origins;
  for (const CommentEntry& entry : *extracted.comments) {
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
    if (span.start_line == span.end_line) {
      origins.push_back({std::to_string(span.start_line), std::move(span.comment_text)});
    }
  }
  return origins;
}

EntryPlan plan_entries(const std::vector<RecordEntry>& entries,
                       const std::vector<Origin>& origins) {
  std::unordered_map<std::string_view, std::vector<const std::string*>> texts_by_line;
  for (const Origin& origin : origins) texts_by_line[origin.line].push_back(&origin.text);
  // The entries of each line, the lines in the order of their first entries.
  std::unordered_map<std::string_view, std::size_t> line_index;
  std::vector<std::pair<std::string_view, std::vector<std::size_t>>> entries_by_line;
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const std::string_view line = entries[i].line.text();
    const auto [at, added] = line_index.emplace(line, entries_by_line.size());
    if (added) entries_by_line.emplace_back(line, std::vector<std::size_t>{});
    entries_by_line[at->second].second.push_back(i);
  }
  EntryPlan plan;
  // For each entry, the index of its comment among its line's, or nothing.
  std::vector<std::optional<std::size_t>> named(entries.size());
  std::vector<bool> unknown(entries.size(), false);
  for (const auto& [line, indices] : entries_by_line) {
    const auto found = texts_by_line.find(line);
    if (found == texts_by_line.end()) continue;  // no comment there: the entries add one
    const std::vector<const std::string*>& texts = found->second;
    if (indices.size() == texts.size()) {
      for (std::size_t k = 0; k < indices.size(); ++k) named[indices[k]] = k;
      continue;
    }
    std::vector<bool> taken(texts.size(), false);
    for (const std::size_t i : indices) {
      if (!entries[i].content) continue;
      const std::string_view text = platform::strip_view(*entries[i].content);
      for (std::size_t k = 0; k < texts.size(); ++k) {
        if (!taken[k] && *texts[k] == text) {
          taken[k] = true;
          named[i] = k;
          break;
        }
      }
    }
    std::vector<std::size_t> rest;
    for (const std::size_t i : indices) {
      if (!named[i]) rest.push_back(i);
    }
    std::vector<std::size_t> left;
    for (std::size_t k = 0; k < texts.size(); ++k) {
      if (!taken[k]) left.push_back(k);
    }
    bool refused = false;
    for (std::size_t r = 0; r < rest.size(); ++r) {
      if (rest.size() == left.size()) {
        named[rest[r]] = left[r];
        continue;
      }
      unknown[rest[r]] = true;
      if (refused || !entries[rest[r]].content) continue;
      refused = true;
      plan.refused_lines.emplace_back(
          std::string(line),
          indices.size() > texts.size()
              ? fmt::format("{} entries for a line with {} comment{}", indices.size(), texts.size(),
                            texts.size() == 1 ? "" : "s")
              : "cannot tell which comment of that line the entry names (entries of that line "
                "were deleted or added)");
    }
  }
  for (std::size_t i = 0; i < entries.size(); ++i) {
    const RecordEntry& entry = entries[i];
    if (!entry.content || unknown[i]) continue;
    PlannedComment planned{entry.line, *entry.content, {}};
    if (named[i]) {
      const auto& texts = texts_by_line.at(entry.line.text());
      const std::string& origin = *texts[*named[i]];
      if (platform::strip_view(*entry.content) == origin) continue;  // not edited
      planned.occurrence = static_cast<std::size_t>(
          std::count_if(texts.begin(), texts.begin() + static_cast<std::ptrdiff_t>(*named[i]),
                        [&](const std::string* text) { return *text == origin; }));
      planned.origin = origin;
    } else {
      planned.adds = true;
    }
    plan.planned.push_back(std::move(planned));
  }
  return plan;
}

}  // namespace zerv::remark_planter
