// The pieces of the assistant dialogue that the result actions use again.
#pragma once

#include <optional>
#include <string>

#include "brief/brief_forge.h"

namespace zerv::brief_forge::detail {

// Prints the seven modes, then asks until the answer names one; returns its mode name.
std::string choose_mode();

// True for the two modes that review the git diff.
bool is_review_mode(const std::string& mode);

// True when `diff` is present and holds something besides white space.
bool has_changes(const std::optional<std::string>& diff);

enum class Staging { staged, unstaged };
// The staged or unstaged diff for a review, invalid bytes replaced; nothing after a failure,
// which the query has reported.
std::optional<std::string> review_diff(Staging which);

// What the user can do with a result. The copy is false when no clipboard took the text.
bool copy_action(const std::string& enhanced_prompt);
void cancel_action();
void save_action(const std::string& enhanced_prompt);
// The new result, or nothing when the retry failed (the dialogue then ends).
std::optional<std::string> retry_action(const BriefForge& enhancer, const std::string& user_prompt);

// The note file name from the AI's reply: fence and blanks removed, ".md" appended, reduced
// to a plain name in the working directory; the default name when the reply proposes none
// that can be used safely.
std::string note_name_from_reply(std::string_view reply);

// Writes the note as a new file under `name`, or, when that name is taken, under the first
// free "<stem>-2.md", "<stem>-3.md" ...; an existing file is never replaced. Returns the
// name used.
std::string write_note(const std::string& name, const std::string& answer);

}  // namespace zerv::brief_forge::detail
