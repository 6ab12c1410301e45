// Running independent pieces of work on several threads.
#pragma once

#include <cstddef>
#include <functional>

namespace zerv::platform {

// The number of threads for work spread over the cores: one per core, at most 8.
std::size_t default_thread_count();

// Calls `body(i)` for every i in [0, count), on up to `max_threads` threads (the calling
// thread among them; 0 means one per core, at most 8). Indices are handed out in
// ascending order. After a piece throws, or a Ctrl-C arrives, no new index is started;
// once all threads are done, the exception of the lowest failing index is rethrown, or
// Interrupted is thrown for the Ctrl-C. Helper threads never receive SIGINT. Helpers that
// cannot be started leave the work to the others; the calling thread always takes part.
void parallel_for(std::size_t count, const std::function<void(std::size_t)>& body,
                  std::size_t max_threads = 0);

}  // namespace zerv::platform
