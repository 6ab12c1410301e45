// Reading the comments file and the file of extracted comments into records, and the
// shape checks that injection makes on them. RemarkPlanter's load_* functions (among them
// load_for_injection, which reads both files side by side and leaves out the records that
// edit nothing) and CommentRecord::from_json are defined beside these.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "comments/remark_planter.h"

namespace zerv::remark_planter {

// A member of a record counts as empty when it is missing, null, false, zero, or an empty
// text, list or object.
bool is_empty_value(const Json* value);

// The member `name` of `object`, or null when it has none.
const Json* member(const Json& object, const char* name);

// The message for record `record` (or its entry `entry`, both counted from 1) whose shape
// is wrong in the way `what` says.
std::string shape_error(std::size_t record, const std::string& what);
std::string shape_error(std::size_t record, std::size_t entry, const std::string& what);

// The text of a record's "file", when it is one.
const std::string* file_of(const CommentRecord& record);

// One element of the comments file read as a record; nothing when it is no JSON value.
std::optional<CommentRecord> record_of(std::string_view element);

}  // namespace zerv::remark_planter
