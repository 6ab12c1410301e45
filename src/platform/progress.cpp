#include "platform/progress.h"

#include <exception>
#include <utility>

namespace zerv::platform {
namespace {

ProgressClockOverride::Now& progress_clock() {
  static ProgressClockOverride::Now now;
  return now;
}

std::chrono::steady_clock::time_point now() {
  return progress_clock() ? progress_clock()() : std::chrono::steady_clock::now();
}

}  // namespace

ProgressLine::ProgressLine(std::size_t total, Text text)
    : console_(console()),
      text_(std::move(text)),
      enabled_(console_.error_is_terminal()),
      total_(total),
      start_(now()) {}

ProgressLine::~ProgressLine() { finish(); }

void ProgressLine::add_total(std::size_t more) {
  if (!enabled_) return;
  const std::lock_guard lock(mutex_);
  total_ += more;
  draw_if_due();
}

void ProgressLine::advance(std::size_t done) {
  if (!enabled_) return;
  const std::lock_guard lock(mutex_);
  done_ += done;
  draw_if_due();
}

void ProgressLine::finish() {
  if (!enabled_) return;
  const std::lock_guard lock(mutex_);
  enabled_ = false;
  if (!drawn_) return;
  try {
    console_.write_error("\r\x1b[K");
  } catch (const std::exception&) {
    // The line is only a courtesy: a terminal that cannot take it changes nothing.
  }
}

void ProgressLine::draw_if_due() {
  if (!enabled_) return;
  const auto at = now();
  if (at - start_ < kProgressDelay) return;
  if (drawn_ && at - drawn_at_ < kProgressRedraw) return;
  drawn_ = true;
  drawn_at_ = at;
  try {
    console_.write_error("\r" + text_(done_, total_) + "\x1b[K");
  } catch (const std::exception&) {
    // Never again: the work goes on without its line.
    enabled_ = false;
  }
}

ProgressClockOverride::ProgressClockOverride(Now now) : previous_(std::move(progress_clock())) {
  progress_clock() = std::move(now);
}

ProgressClockOverride::~ProgressClockOverride() { progress_clock() = std::move(previous_); }

}  // namespace zerv::platform
