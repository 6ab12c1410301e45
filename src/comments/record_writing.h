// Writing the extraction's records as the comments file holds them: a record's JSON text a
// piece at a time, whole documents, and the comments file written in one go.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "comments/remark_harvest.h"

namespace zerv::remark_harvest {

inline constexpr std::string_view kSaveFailed = "保存JSON文件失败: ";

// The `line` text of an entry: "12", or "12-15" for a comment over several lines.
std::string line_text(std::size_t start_line, std::size_t end_line);

// A record in the document's layout, the record at depth 1 of the array and its comments at
// depth 3, written in three steps: the head, each comment, the tail.
void append_record_head(std::string& out, std::string_view file);
// An entry found by the scan: its line numbers go in as digits, its text was checked.
void append_found_comment(std::string& out, bool first, std::size_t start_line,
                          std::size_t end_line, std::string_view content);
void append_record_tail(std::string& out, bool empty);

}  // namespace zerv::remark_harvest
