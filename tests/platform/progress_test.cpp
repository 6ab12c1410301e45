#include "platform/progress.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>

#include "platform/console.h"

namespace zerv::platform {
namespace {

using namespace std::chrono_literals;

// A clock that stands where the test puts it.
class StoppedClock {
 public:
  StoppedClock() : guard_([this] { return start_ + at_; }) {}
  void set(std::chrono::milliseconds at) { at_ = at; }

 private:
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
  std::chrono::milliseconds at_{0};
  ProgressClockOverride guard_;
};

std::string counted(std::size_t done, std::size_t total) {
  return std::to_string(done) + "/" + std::to_string(total);
}

TEST(ProgressLine, ShowsOnATerminalOnceTheWorkRunsLongAndIsErasedAtTheEnd) {
  StoppedClock clock;
  ScriptedConsole console;
  console.set_error_terminal(true);
  ConsoleOverride use(console);
  {
    ProgressLine progress(3, counted);
    progress.advance();
    clock.set(1900ms);
    progress.advance();
    EXPECT_EQ(console.error_output(), "");  // a short run shows nothing
    clock.set(2000ms);
    progress.advance();
    EXPECT_EQ(console.error_output(), "\r3/3\x1b[K");
    clock.set(2050ms);
    progress.add_total(2);  // redrawn at most every 100 ms
    EXPECT_EQ(console.error_output(), "\r3/3\x1b[K");
    clock.set(2150ms);
    progress.advance();
    EXPECT_EQ(console.error_output(), "\r3/3\x1b[K\r4/5\x1b[K");
  }
  EXPECT_EQ(console.error_output(), "\r3/3\x1b[K\r4/5\x1b[K\r\x1b[K");
  EXPECT_EQ(console.output(), "");
}

TEST(ProgressLine, NothingWhenStandardErrorIsNoTerminalOrTheWorkWasShort) {
  StoppedClock clock;
  for (const bool terminal : {false, true}) {
    ScriptedConsole console;
    console.set_error_terminal(terminal);
    ConsoleOverride use(console);
    ProgressLine progress(2, counted);
    clock.set(terminal ? 1000ms : 60000ms);
    progress.advance(2);
    progress.finish();
    clock.set(60000ms);
    progress.advance();  // after the end: nothing
    EXPECT_EQ(console.error_output(), "") << terminal;
    EXPECT_EQ(console.output(), "") << terminal;
  }
}

}  // namespace
}  // namespace zerv::platform
