// Matching the entries of a record of the comments file to the comments they stand for:
// the entries gathered from a record, the comments the extraction found (recorded in the
// file of extracted comments, or found again in the source), and the plan that names, for
// each edited entry, the comment it replaces.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "comments/remark_planter.h"

namespace zerv::remark_planter {

// One entry of a record that injection may write: its line and its content, or no content
// for a cleared entry, which writes nothing but keeps its place among its line's entries.
struct RecordEntry {
  LineNumber line;
  std::optional<std::string> content;
};

// Appends the one-line entries of record `number` to `out` (when given) and counts the
// entries that are ranges or no positive number. Throws for a record of the wrong shape;
// the entries before the faulty one are appended. Returns whether every content it gathers
// (or would gather) is a text without white space around it.
bool gather_entries(const CommentRecord& record, std::size_t number, std::vector<RecordEntry>* out,
                    InjectionStats& stats);

// A comment the extraction found on one line: its line and its text.
struct Origin {
  std::string line;  // the line number's digits
  std::string text;
};

// The one-line comments of a record of the file of extracted comments.
std::vector<Origin> origins_of(const CommentRecord& extracted);

// The one-line comments that the extraction finds in `bytes` in `language`.
std::vector<Origin> origins_in(const std::string& bytes, std::string_view language);

// What to do with a record's entries, given the comments extracted from its file: the
// edited entries, each naming the comment whose extracted text it replaces, and the
// refusals of entries that name no comment for sure. An entry is matched to its comment by
// its line and the extracted text, never by its place among the other entries: each line's
// entries go with the line's comments in order when there are as many of both (a cleared
// entry keeps its place), else an unedited entry takes the comment of its text and the
// others go in order if just as many comments are left. An entry whose content equals its
// comment's text is not edited and plans nothing.
struct EntryPlan {
  std::vector<PlannedComment> planned;
  // Lines whose entries cannot be told apart, with the reason, once per line.
  std::vector<std::pair<std::string, std::string>> refused_lines;

  // Nothing edited and nothing refused: the record is left alone, whatever its file.
  bool edits_nothing() const { return planned.empty() && refused_lines.empty(); }
};

EntryPlan plan_entries(const std::vector<RecordEntry>& entries, const std::vector<Origin>& origins);

}  // namespace zerv::remark_planter
