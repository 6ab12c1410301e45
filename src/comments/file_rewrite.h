// Rewriting one source file for its planned comments: the file is read once, its lines
// carrying planned comments are rewritten in one pass and checked (by the language's grammar
// where it has one), and the new text is written beside the file, to take its place once the
// disk holds it.
#pragma once

#include <filesystem>
#include <memory>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "comments/remark_planter.h"
#include "platform/files.h"

namespace zerv::remark_planter {

// The comment text to write for a stored content: one leading marker, as users tend to
// type it, is dropped (and for a closed comment also its closing marker).
std::string comment_text_for(const std::string& content, std::string_view prefix);

// Puts the planned comments into the text of `file_path` and writes the new text to an
// unnamed file beside it, which commit_written() puts in the old one's place: a run killed
// before that leaves nothing beside the source. One outcome per comment goes to `outcomes`;
// nothing is written when no line changed or the file cannot be read as UTF-8. A run over
// many files passes one `sweep` to all of them.
std::unique_ptr<platform::FileReplacement> write_comments(
    const fs::path& file_path, std::string_view language, std::string_view comment_prefix,
    std::span<const PlannedComment> comments, std::vector<CommentOutcome>& outcomes,
    platform::TempSweep* sweep = nullptr);

// Syncs a file written by write_comments() and renames it over its source; when that
// fails, the comments it carried fail too.
void commit_written(platform::FileReplacement& written, std::vector<CommentOutcome>& outcomes,
                    std::string_view file);

}  // namespace zerv::remark_planter
