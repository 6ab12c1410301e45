// The progress line of the comment tools on a terminal: source files done of all.
#pragma once

#include <cstddef>

#include "platform/progress.h"

namespace zerv::remark_harvest {

// A progress line for `total` files (more may be added as they are found).
platform::ProgressLine files_progress(std::size_t total = 0);

}  // namespace zerv::remark_harvest
