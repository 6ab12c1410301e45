// Everything a loading animation drew, for tests that route its output here with
// spinner_kit::OutputOverride. Shared with the drawing thread, which may outlive a test, so
// hold it in a shared_ptr.
#pragma once

#include <condition_variable>
#include <mutex>
#include <string>
#include <string_view>

namespace zerv::testing {

class Frames {
 public:
  void add(std::string_view text) {
    std::lock_guard lock(mutex_);
    text_ += text;
    changed_.notify_all();
  }
  // Blocks until `needle` has been drawn.
  void wait_for(const std::string& needle) {
    std::unique_lock lock(mutex_);
    changed_.wait(lock, [&] { return text_.find(needle) != std::string::npos; });
  }
  std::string text() {
    std::lock_guard lock(mutex_);
    return text_;
  }

 private:
  std::mutex mutex_;
  std::condition_variable changed_;
  std::string text_;
};

}  // namespace zerv::testing
