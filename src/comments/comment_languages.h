// The extraction's language table: file suffixes to languages, each language's comment
// patterns, and those patterns compiled when first needed.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "comments/remark_harvest.h"
#include "platform/regex.h"

namespace zerv::remark_harvest {

// A language's patterns, compiled.
struct CompiledPatterns {
  std::vector<const platform::Regex*> single_line;
  std::vector<const platform::Regex*> multiline;
};

// A language's patterns are compiled when the first text of that language is met: a scan
// meets a few of the languages, and compiling all of them costs more than a small tree's
// whole scan.
const CompiledPatterns& compiled(const LanguagePatterns& entry);

// Lower-cases a suffix as Unicode does for the characters that can reach a table key:
// ASCII letters, and the Kelvin sign, whose lower case is "k".
std::string lower_suffix(std::string_view suffix);

// The compiled patterns for a file name's language, or nullptr when the name yields no
// comments (no suffix, one the table does not list, or a language without patterns).
const CompiledPatterns* patterns_for_name(std::string_view name);

}  // namespace zerv::remark_harvest
