#include "comments/remark_harvest.h"

#include <exception>
#include <utility>

#include "comments/extraction_pipeline.h"
#include "comments/record_writing.h"
#include "platform/files.h"
#include "platform/interrupt.h"
#include "platform/parallel.h"
#include "platform/paths.h"
#include "platform/text.h"
#include "platform/walk.h"

namespace zerv::remark_harvest {

RemarkHarvest::RemarkHarvest() { load_gitignore(); }

RemarkHarvest::RemarkHarvest(std::vector<std::string> gitignore_patterns)
    : gitignore_patterns_(std::move(gitignore_patterns)) {}

void RemarkHarvest::load_gitignore() {
  const fs::path path = fs::current_path() / ".gitignore";
  // A dangling link counts as no file; a failure to tell reaches the caller.
  if (!platform::followed_kind(path)) return;
  try {
    // Decoding runs ahead of the line splitting, so an invalid byte anywhere in the file
    // leaves the list empty.
    const std::optional<std::string> text = platform::read_text_strict(platform::read_file(path));
    if (!text) return;
    for (const std::string& raw : platform::split_lines_lf(*text)) {
      std::string line = platform::strip(raw);
      if (!line.empty() && line[0] != '#') gitignore_patterns_.push_back(std::move(line));
    }
  } catch (const std::exception&) {
    // A directory, a FIFO or an unreadable file: nothing is ignored.
  }
}

bool RemarkHarvest::is_ignored(const fs::path& file_path) const {
  return is_ignored_by(gitignore_patterns_, file_path, fs::current_path());
}

std::optional<FileRemarks> RemarkHarvest::extract_comments_from_file(
    const fs::path& file_path) const {
  const fs::path cwd = fs::current_path();
  if (is_ignored_by(gitignore_patterns_, file_path, cwd)) return std::nullopt;
  const std::optional<std::string_view> language = get_language(file_path);
  if (!language) return std::nullopt;
  try {
    const std::string text = platform::read_text_lossy_moved(platform::read_file(file_path));
    std::vector<RemarkSpan> spans = extract_comments_from_content(text, *language);
    if (spans.empty()) return std::nullopt;
    FileRemarks record;
    record.file = platform::relative_path_text(file_path, cwd)
                      .value_or(platform::normalized_path_text(file_path));
    record.comments.reserve(spans.size());
    for (RemarkSpan& span : spans) {
      record.comments.push_back(
          {line_text(span.start_line, span.end_line), std::move(span.comment_text)});
    }
    return record;
  } catch (const std::exception&) {
    // Missing, unreadable, a directory or a FIFO: the file yields nothing.
    return std::nullopt;
  }
}

std::vector<FileRemarks> RemarkHarvest::scan_directory(
    const std::optional<fs::path>& directory_path) const {
  const fs::path root = directory_path ? *directory_path : fs::current_path();
  std::vector<fs::path> files;
  platform::walk_tree(root,
                      [&](const fs::path& directory, std::vector<platform::WalkEntry>& entries) {
                        platform::throw_if_interrupted();
                        for (const platform::WalkEntry& entry : entries) {
                          if (platform::is_regular_file_entry(directory, entry))
                            files.push_back(directory / entry.name);
                        }
                      });
  std::vector<std::optional<FileRemarks>> records = extract_in_parallel(files);
  std::vector<FileRemarks> results;
  for (std::optional<FileRemarks>& record : records) {
    if (record) results.push_back(std::move(*record));
  }
  return results;
}

std::vector<std::optional<FileRemarks>> RemarkHarvest::extract_in_parallel(
    const std::vector<fs::path>& files) const {
  // Reading and matching dominate a large scan and each file is independent, so several
  // threads share the list; the results keep the list's order, and the error that a
  // one-by-one pass would have met first is the one reported.
  constexpr std::size_t kFilesPerThread = 64;
  std::vector<std::optional<FileRemarks>> records(files.size());
  platform::parallel_for(
      files.size(), [&](std::size_t i) { records[i] = extract_comments_from_file(files[i]); },
      files.size() < kFilesPerThread ? 1 : 0);
  return records;
}

}  // namespace zerv::remark_harvest
