/*
 * Builds a progress line over `total` files, showing the localised "comment_files_progress"
 * message with the done and total counts.
 */
#include "comments/comment_progress.h"

#include "localisation/lingua.h"

namespace zerv::remark_harvest {

platform::ProgressLine files_progress(std::size_t total) {
  return platform::ProgressLine(total, [](std::size_t done, std::size_t all) {
    return lingua::t("comment_files_progress", done, all);
  });
}

}  // namespace zerv::remark_harvest
