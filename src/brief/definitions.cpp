// The names a source file defines, found by two patterns per group of suffixes.
#include <algorithm>
#include <array>
#include <unordered_set>

#include "brief/brief_forge.h"
#include "platform/files.h"
#include "platform/paths.h"
#include "platform/regex.h"
#include "platform/text.h"

namespace zerv::brief_forge {
namespace {

constexpr std::string_view kPythonSuffixes[] = {".py"};
constexpr std::string_view kScriptSuffixes[] = {".js", ".ts", ".jsx", ".tsx"};
constexpr std::string_view kJavaSuffixes[] = {".java"};
constexpr std::string_view kCSharpSuffixes[] = {".cs"};
constexpr std::string_view kPhpSuffixes[] = {".php"};
constexpr std::string_view kGoSuffixes[] = {".go"};
constexpr std::string_view kRustSuffixes[] = {".rs"};
constexpr std::string_view kCSuffixes[] = {".c", ".cpp", ".cc", ".cxx", ".h", ".hpp"};

const DefinitionGroup kGroups[] = {
    {kPythonSuffixes, R"(^\s*class\s+(\w+))", R"(^\s*def\s+(\w+))", true},
    {kScriptSuffixes, R"((?:class|interface)\s+(\w+))",
     R"((?:function\s+(\w+)|(?:const|let|var)\s+(\w+)\s*=\s*(?:async\s+)?(?:function|\([^)]*\)\s*=>)))",
     false},
    {kJavaSuffixes, R"((?:class|interface|enum)\s+(\w+))",
     R"((?:public|private|protected|static|\s)+[\w<>\[\]]+\s+(\w+)\s*\([^)]*\)\s*\{)", false},
    {kCSharpSuffixes, R"((?:class|interface|struct|enum)\s+(\w+))",
     R"((?:public|private|protected|internal|static|\s)+[\w<>\[\]]+\s+(\w+)\s*\([^)]*\))", false},
    {kPhpSuffixes, R"((?:class|interface|trait)\s+(\w+))", R"(function\s+(\w+)\s*\()", false},
    {kGoSuffixes, R"(type\s+(\w+)\s+(?:struct|interface))", R"(func\s+(?:\([^)]*\)\s+)?(\w+)\s*\()",
     false},
    {kRustSuffixes, R"((?:struct|trait|enum)\s+(\w+))", R"(fn\s+(\w+)\s*[<(])", false},
    {kCSuffixes, R"((?:class|struct)\s+(\w+))", R"([\w:<>*&\s]+\s+(\w+)\s*\([^)]*\)\s*(?:\{|;))",
     false, true},
};

struct CompiledGroup {
  const DefinitionGroup* group;
  const platform::Regex* types;
  const platform::Regex* functions;
};

// Every group's patterns, compiled once for the life of the process.
const std::vector<CompiledGroup>& compiled_groups() {
  static const std::vector<CompiledGroup> groups = [] {
    std::vector<CompiledGroup> out;
    for (const DefinitionGroup& group : kGroups) {
      const unsigned flags = group.multiline ? platform::kRegexMultiline : platform::kRegexNone;
      out.push_back({&group, &platform::Regex::cached(group.type_pattern, flags),
                     &platform::Regex::cached(group.function_pattern, flags)});
    }
    return out;
  }();
  return groups;
}

const CompiledGroup* group_of(std::string_view suffix) {
  for (const CompiledGroup& compiled : compiled_groups()) {
    const auto& suffixes = compiled.group->suffixes;
    if (std::find(suffixes.begin(), suffixes.end(), suffix) != suffixes.end()) return &compiled;
  }
  return nullptr;
}

bool is_keyword(std::string_view name) {
  return std::find(std::begin(definition_keywords), std::end(definition_keywords), name) !=
         std::end(definition_keywords);
}

}  // namespace

const std::span<const DefinitionGroup> DEFINITION_PATTERNS = kGroups;

std::vector<std::string> definitions_in_text(std::string_view text, std::string_view suffix) {
  const CompiledGroup* compiled = group_of(suffix);
  if (compiled == nullptr) return {};
  std::vector<std::string_view> found;
  // A match error (the match limit) ends one pattern on this text; what it found stands.
  compiled->types->for_each_match(
      text, [&](const platform::RegexMatch& match) { found.push_back(match.group(1)); }, 0,
      platform::SubjectCheck::kTrusted);
  const bool drop_keywords = compiled->group->drop_keywords;
  compiled->functions->for_each_match(
      text,
      [&](const platform::RegexMatch& match) {
        std::string_view name = match.group(1);
        if (name.empty() && match.size() > 2) name = match.group(2);
        if (drop_keywords && is_keyword(name)) return;
        found.push_back(name);
      },
      0, platform::SubjectCheck::kTrusted);

  std::vector<std::string> names;
  std::unordered_set<std::string_view> seen;
  for (std::string_view name : found) {
    if (names.size() == MAX_DEFINITIONS_PER_FILE) break;
    if (!name.empty() && seen.insert(name).second) names.emplace_back(name);
  }
  return names;
}

std::vector<std::string> BriefForge::_extract_definitions_from_file(const fs::path& file_path) {
  const std::string suffix =
      platform::to_lower(platform::name_suffix(platform::file_name_of(file_path)));
  if (group_of(suffix) == nullptr) return {};
  std::string text;
  try {
    text = platform::read_text_lossy_moved(platform::read_file(file_path));
  } catch (const platform::FileError&) {
    // Missing, unreadable, a directory or a FIFO: nothing is defined.
    return {};
  }
  return definitions_in_text(text, suffix);
}

}  // namespace zerv::brief_forge
