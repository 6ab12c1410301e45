#include "platform/parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <mutex>
#include <thread>
#include <vector>

#include "platform/interrupt.h"

namespace zerv::platform {

std::size_t default_thread_count() {
  return std::min(8u, std::max(1u, std::thread::hardware_concurrency()));
}

void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body,
                  std::size_t max_threads) {
  if (max_threads == 0) max_threads = default_thread_count();
  std::atomic<std::size_t> next{0};
  std::atomic<bool> stop{false};
  std::mutex error_mutex;
  std::size_t error_index = count;
  std::exception_ptr error;
  const auto work = [&] {
    while (!stop.load(std::memory_order_relaxed)) {
      const std::size_t i = next.fetch_add(1, std::memory_order_relaxed);
      if (i >= count) return;
      try {
        body(i);
      } catch (...) {
        std::lock_guard lock(error_mutex);
        if (i < error_index) {
          error_index = i;
          error = std::current_exception();
        }
        stop = true;
      }
      if (interrupt_pending()) stop = true;
    }
  };
  // A helper that cannot be started (no threads or memory left) leaves its share to the
  // ones that were, the calling thread at least.
  std::vector<std::thread> helpers;
  try {
    helpers.reserve(std::min(max_threads, count));
    for (std::size_t t = 1; t < std::min(max_threads, count); ++t) {
      helpers.emplace_back([&] {
        block_interrupt_in_this_thread();
        work();
      });
    }
  } catch (const std::exception&) {
  }
  work();
  for (std::thread& helper : helpers) helper.join();
  throw_if_interrupted();
  if (error) std::rethrow_exception(error);
}

}  // namespace zerv::platform
