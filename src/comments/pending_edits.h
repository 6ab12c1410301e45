// Keeping edits not yet injected: what the comments file that a new extraction replaces
// holds beyond the extracted comments beside it, and the entries of it that the new
// extraction finds in the sources as they are.
#pragma once

#include <algorithm>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <unordered_map>
#include <vector>

#include "platform/files.h"

namespace zerv::remark_harvest {

namespace fs = std::filesystem;

// The entries of the previous comments file that differ from what was extracted then (all
// of them when that is not known), by file: the ones a new extraction finds on their lines
// as they are are in the sources; the others are edits not yet injected. An entry that no
// extraction can find (a line in another form, a text that is no text) counts as one too.
class PendingEdits {
 public:
  struct Entry {
    std::size_t start_line;
    std::size_t end_line;
    std::string text;  // trimmed
  };
  using Entries = std::vector<Entry>;

  void add(const std::string& file, std::size_t start_line, std::size_t end_line,
           std::string text) {
    by_file_[file].push_back({start_line, end_line, std::move(text)});
    ++count_;
  }
  void add_unfindable(std::size_t count) { count_ += count; }
  std::size_t count() const { return count_; }
  const Entries* of(const std::string& file) const {
    if (by_file_.empty()) return nullptr;
    const auto found = by_file_.find(file);
    return found == by_file_.end() ? nullptr : &found->second;
  }
  // Orders each file's entries by their lines and text, as match() needs them. Entries that
  // are alike in all three stand for the same edit, so their order does not matter.
  void sort() {
    for (auto& [file, entries] : by_file_) {
      std::sort(entries.begin(), entries.end(), [](const Entry& a, const Entry& b) {
        return key_of(a) < key_of(b);
      });
    }
  }
  // Marks the first entry not yet `matched` that stands for `text` on those lines; 1 when
  // there was one. `entries` are in sort()'s order: a file's comments are each looked up
  // among them, not compared with every one.
  static std::size_t match(const Entries& entries, std::size_t start_line, std::size_t end_line,
                           std::string_view text, std::vector<bool>& matched) {
    const auto key = std::make_tuple(start_line, end_line, text);
    auto at = std::lower_bound(entries.begin(), entries.end(), key,
                               [](const Entry& entry, const auto& k) { return key_of(entry) < k; });
    for (; at != entries.end() && key_of(*at) == key; ++at) {
      const auto i = static_cast<std::size_t>(at - entries.begin());
      if (!matched[i]) {
        matched[i] = true;
        return 1;
      }
    }
    return 0;
  }

 private:
  static std::tuple<std::size_t, std::size_t, std::string_view> key_of(const Entry& entry) {
    return {entry.start_line, entry.end_line, entry.text};
  }
  std::unordered_map<std::string, Entries> by_file_;
  std::size_t count_ = 0;
};

// The comments file that a new extraction replaces, and what it holds that injection has
// not written yet.
struct PreviousComments {
  std::optional<platform::Descriptor> file;  // open while it may have to be kept
  PendingEdits edits;
  bool unreadable = false;  // no comments file this program reads: whatever it holds is kept
};

// The previous comments file in `zerv_dir` and its edits: its entries that injection would
// write and that differ from the file of extracted comments beside it (all of them when
// there is none, or it is no array of records). A file equal to that one holds no edit.
// Both are read a record at a time. Throws platform::FileError when either file exists but
// cannot be read.
PreviousComments previous_comments(const fs::path& zerv_dir);

}  // namespace zerv::remark_harvest
