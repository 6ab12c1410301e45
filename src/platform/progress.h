// Progress of long work on a terminal: how many items are done of all, on one line of
// standard error rewritten in place ("\r", the text, then the rest of the line erased).
// The line appears only once the work has run longer than kProgressDelay, and only when
// standard error is a terminal; it is redrawn at most every kProgressRedraw, and erased when
// the work ends. Short runs, pipes and files see nothing.
#pragma once

#include <atomic>
#include <chrono>
#include <cstddef>
#include <functional>
#include <mutex>
#include <string>

#include "platform/console.h"

namespace zerv::platform {

inline constexpr std::chrono::milliseconds kProgressDelay{2000};
inline constexpr std::chrono::milliseconds kProgressRedraw{100};

class ProgressLine {
 public:
  // The line's text for `done` items of `total`.
  using Text = std::function<std::string(std::size_t done, std::size_t total)>;

  // Starts the clock; draws through the console in use now.
  ProgressLine(std::size_t total, Text text);
  // Erases the line when it was drawn.
  ~ProgressLine();
  ProgressLine(const ProgressLine&) = delete;
  ProgressLine& operator=(const ProgressLine&) = delete;

  // More items to do (work whose size is learnt as it goes). Any thread.
  void add_total(std::size_t more);
  // Items done. Any thread.
  void advance(std::size_t done = 1);
  // Erases the line when it was drawn; nothing is drawn after.
  void finish();

 private:
  void draw_if_due();

  Console& console_;
  Text text_;
  std::atomic<bool> enabled_;  // standard error is a terminal, and the line still wanted
  std::mutex mutex_;
  std::size_t done_ = 0;
  std::size_t total_ = 0;
  std::chrono::steady_clock::time_point start_;
  std::chrono::steady_clock::time_point drawn_at_;
  bool drawn_ = false;
};

// Test seam: the clock that progress lines read, for the guard's lifetime.
class ProgressClockOverride {
 public:
  using Now = std::function<std::chrono::steady_clock::time_point()>;
  explicit ProgressClockOverride(Now now);
  ~ProgressClockOverride();
  ProgressClockOverride(const ProgressClockOverride&) = delete;
  ProgressClockOverride& operator=(const ProgressClockOverride&) = delete;

 private:
  Now previous_;
};

}  // namespace zerv::platform
