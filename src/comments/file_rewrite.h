// Rewriting one source file for its planned comments: the file is read once, its lines
// carrying planned comments are rewritten in one pass and checked (by the language's grammar
// where it has one), and the new text is written beside the file, to take its place once the
// disk holds it.
#pragma once

#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comments/grammar_guard.h"
#include "comments/remark_planter.h"
#include "platform/files.h"

namespace zerv::remark_planter {

// The comment text to write for a stored content: one leading marker, as users tend to
// type it, is dropped (and for a closed comment also its closing marker).
std::string comment_text_for(const std::string& content, std::string_view prefix);

// A source's new text, made from the version of it that was read, not yet written.
struct RewrittenFile {
  fs::path path;
  platform::FileVersion version;
  std::string text;
};

// Puts the planned comments into the text of `file_path`, for put_in_place() to write. One
// outcome per comment goes to `outcomes`; nothing is made when no line changed or the file
// cannot be read as UTF-8. The grammar reads the file within `budget`.
std::optional<RewrittenFile> rewrite_comments(const fs::path& file_path, std::string_view language,
                                              std::string_view comment_prefix,
                                              std::span<const PlannedComment> comments,
                                              std::vector<CommentOutcome>& outcomes,
                                              const ReadBudget& budget = ReadBudget{});

// Writes the new text to an unnamed file beside its source, has the disk hold it and renames
// it over the source, only while the source is still the version read: a run killed before
// leaves nothing beside the source, and another program's lines written since stay. When
// that fails, the comments it carried fail too. A run over many files passes one `sweep` to
// all of them.
void put_in_place(const RewrittenFile& file, std::vector<CommentOutcome>& outcomes,
                  std::string_view shown, platform::TempSweep* sweep = nullptr);

}  // namespace zerv::remark_planter
