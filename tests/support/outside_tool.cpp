/*
 * Probes outside tools and remembers why each one cannot be used. A probe's program is first
 * looked up on PATH, then run. A nonzero status or a thrown error becomes a one-line reason.
 * tool_unusable keeps one answer per argument vector in a map guarded by a mutex, so tests running
 * in parallel share a single probe.
 */
#include "support/outside_tool.h"

#include <map>
#include <mutex>

#include "platform/process.h"
#include "platform/text.h"

namespace zerv::testing {

namespace {

// Trims the text first, so leading blank lines cannot make the reason empty. When no newline is
// left, find gives npos and substr keeps the whole trimmed text.
std::string first_line(const std::string& text) {
  const std::string_view trimmed = platform::strip_view(text);
  return std::string(trimmed.substr(0, trimmed.find('\n')));
}

std::optional<std::string> probe_once(const std::vector<std::string>& probe) {
  const std::string& name = probe.at(0);
  if (!platform::find_program(name)) return name + ": not found on PATH";
  try {
    const platform::ProcessResult result = platform::run_process(probe);
    if (result.exit_code == 0) return std::nullopt;
    // Standard error is preferred. Standard output is used only when nothing is left of standard
    // error after trimming.
    std::string said = first_line(result.err);
    if (said.empty()) said = first_line(result.out);
    return name + ": exit status " + std::to_string(result.exit_code) + ": " + said;
  } catch (const std::exception& error) {
    return name + ": " + error.what();
  }
}

}  // namespace

std::optional<std::string> tool_unusable(const std::vector<std::string>& probe) {
  static std::mutex mutex;
  static std::map<std::vector<std::string>, std::optional<std::string>> answers;
  const std::lock_guard<std::mutex> lock(mutex);
  const auto found = answers.find(probe);
  if (found != answers.end()) return found->second;
  return answers.emplace(probe, probe_once(probe)).first->second;
}

}  // namespace zerv::testing
