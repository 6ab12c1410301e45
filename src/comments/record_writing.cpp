/*
 * Turns extraction records into the comments file's JSON text. line_text and the three
 * append_record_* steps build one record as indented text. document_of joins many records into one
 * array, in slices on several threads. save_to_json writes that array to a file in one step.
 * Records whose text cannot become JSON are left out, and their file names are returned.
 */
#include "comments/record_writing.h"

#include <algorithm>
#include <charconv>
#include <exception>
#include <limits>
#include <vector>

#include "platform/files.h"
#include "platform/json.h"
#include "platform/parallel.h"

namespace zerv::remark_harvest {

// For example, (12, 12) gives "12" and (12, 15) gives "12-15".
std::string line_text(std::size_t start_line, std::size_t end_line) {
  std::string line = std::to_string(start_line);
  if (end_line != start_line) {
    line += '-';
    line += std::to_string(end_line);
  }
  return line;
}

void append_record_head(std::string& out, std::string_view file) {
  out += "  {\n    \"file\": ";
  platform::append_json_string(out, file);
  out += ",\n    \"comments\": [";
}

void append_found_comment(std::string& out, bool first, std::size_t start_line,
                          std::size_t end_line, std::string_view content) {
  out += first ? "\n      {\n        \"line\": \"" : ",\n      {\n        \"line\": \"";
  // A size_t has at most digits10 + 1 digits, so this buffer holds any line number; to_chars
  // returns the end of the digits it wrote.
  char digits[std::numeric_limits<std::size_t>::digits10 + 2];
  out.append(digits, std::to_chars(digits, digits + sizeof digits, start_line).ptr);
  if (end_line != start_line) {
    out += '-';
    out.append(digits, std::to_chars(digits, digits + sizeof digits, end_line).ptr);
  }
  out += "\",\n        \"content\": ";
  platform::append_valid_json_string(out, content);
  out += "\n      }";
}

// With no comments, "]" closes the "[" from the head on the same line, so the record reads
// "comments": [].
void append_record_tail(std::string& out, bool empty) { out += empty ? "]\n  }" : "\n    ]\n  }"; }

namespace {

void append_record_comment(std::string& out, bool first, std::string_view line,
                           std::string_view content) {
  // Unlike append_found_comment, the line arrives as text and is quoted and escaped like the
  // content.
  out += first ? "\n      {\n        \"line\": " : ",\n      {\n        \"line\": ";
  platform::append_json_string(out, line);
  out += ",\n        \"content\": ";
  platform::append_json_string(out, content);
  out += "\n      }";
}

void append_record(std::string& out, const FileRemarks& record) {
  append_record_head(out, record.file);
  for (std::size_t i = 0; i < record.comments.size(); ++i) {
    append_record_comment(out, i == 0, record.comments[i].line, record.comments[i].content);
  }
  append_record_tail(out, record.comments.empty());
}

// The document of the records that can be written; the names of the others go to
// `skipped` when it is given, else such a record throws JsonError.
std::string document_of(const std::vector<FileRemarks>& results,
                        std::vector<std::string>* skipped) {
  // Large documents are built in slices on several threads, each record led by ",\n";
  // the very first record is led by "\n" alone.
  constexpr std::size_t kRecordsPerSlice = 2048;
  // Rounds up: 4097 records make 3 slices, and no records make none.
  const std::size_t slices = (results.size() + kRecordsPerSlice - 1) / kRecordsPerSlice;
  std::vector<std::string> parts(slices);
  std::vector<std::vector<std::string>> skipped_parts(slices);
  platform::parallel_for(slices, [&](std::size_t slice) {
    const std::size_t end = std::min(results.size(), (slice + 1) * kRecordsPerSlice);
    for (std::size_t r = slice * kRecordsPerSlice; r < end; ++r) {
      std::string& out = parts[slice];
      // If a record fails partway, the part is cut back to this mark, so its separator and
      // half-written text leave no trace.
      const std::size_t mark = out.size();
      try {
        out += ",\n";
        append_record(out, results[r]);
      } catch (const platform::JsonError&) {
        // Without a skip list, the JsonError is rethrown and the document is not built.
        if (skipped == nullptr) throw;
        out.resize(mark);
        skipped_parts[slice].push_back(results[r].file);
      }
    }
  });
  std::size_t total = 2;
  for (const std::string& part : parts) total += part.size();
  std::string out;
  out.reserve(total);
  out += '[';
  // Only the first non-empty part drops its leading ',', so ",\nA" and ",\nB" become "[\nA,\nB".
  // If every part is empty, the result is "[]".
  for (const std::string& part : parts) out.append(part, out.size() == 1 && !part.empty() ? 1 : 0);
  out += out.size() == 1 ? "]" : "\n]";
  if (skipped != nullptr) {
    // Slices are walked in order, so skipped names keep the order of `results`.
    for (auto& names : skipped_parts) skipped->insert(skipped->end(), names.begin(), names.end());
  }
  return out;
}

}  // namespace

std::string comments_document(const std::vector<FileRemarks>& results) {
  return document_of(results, nullptr);
}

std::vector<std::string> RemarkHarvest::save_to_json(const std::vector<FileRemarks>& results,
                                                     const std::string& output_file) {
  // A record that is not UTF-8 has no JSON form; it is left out rather than failing the
  // whole file.
  std::vector<std::string> skipped;
  const std::string document = document_of(results, &skipped);
  try {
    // Any failure to write is rethrown as SaveError, with kSaveFailed in front of its message.
    platform::write_file_atomic(output_file, document);
  } catch (const std::exception& error) {
    throw SaveError(std::string(kSaveFailed) + error.what());
  }
  return skipped;
}

}  // namespace zerv::remark_harvest
