#include "platform/parallel.h"

#include <signal.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "platform/errors.h"
#include "platform/interrupt.h"

namespace zerv::platform {
namespace {

TEST(Parallel, RunsEveryIndexOnce) {
  for (std::size_t threads : {1u, 3u, 0u}) {
    std::vector<int> runs(1000);
    parallel_for(
        runs.size(), [&](std::size_t i) { ++runs[i]; }, threads);
    EXPECT_EQ(runs, std::vector<int>(1000, 1)) << threads;
  }
  parallel_for(0, [](std::size_t) { FAIL(); });
}

TEST(Parallel, RethrowsTheFailureOfTheLowestIndex) {
  // Whatever the threads' timing, every index below the first failure has run, so the
  // lowest failing index is the one a one-by-one loop would have met.
  for (int round = 0; round < 20; ++round) {
    try {
      parallel_for(500, [](std::size_t i) {
        if (i == 137 || i == 300 || i == 499) throw std::runtime_error(std::to_string(i));
      });
      FAIL() << "no exception";
    } catch (const std::runtime_error& error) {
      EXPECT_STREQ(error.what(), "137");
    }
  }
}

TEST(Parallel, StopsOnCtrlC) {
  install_interrupt_handler();
  std::vector<int> runs(10000);
  std::atomic<bool> landed{false};
  EXPECT_THROW(parallel_for(runs.size(),
                            [&](std::size_t i) {
                              if (i == 10) {
                                ::kill(::getpid(), SIGINT);
                                // The signal may land on another thread; wait until it has.
                                while (!interrupt_pending()) std::this_thread::yield();
                                landed = true;
                              } else if (i > 10) {
                                // Later pieces start only once the Ctrl-C is known, so the
                                // run cannot finish everything before it is noticed.
                                while (!landed) std::this_thread::yield();
                              }
                              ++runs[i];
                            }),
               Interrupted);
  EXPECT_FALSE(interrupt_pending());
  EXPECT_LT(std::count(runs.begin(), runs.end(), 1), 100);
}

}  // namespace
}  // namespace zerv::platform
