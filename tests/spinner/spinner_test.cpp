/*
 * Tests LoadingAnimation and its helpers through an Output callback that records every write from
 * the drawing thread. The tests wait on those writes through a condition variable rather than by
 * sleeping. They then compare exact frames and the clearing line: a carriage return, blanks as
 * wide as the drawn text, and another carriage return. Further cases cover the frame table,
 * restarts, repeated start and stop, message changes, the default message's language, the
 * factories, the scope guard, the wrapper from show_loading, destruction and the demo.
 */
#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <stdexcept>

#include "localisation/lingua.h"
#include "platform/console.h"
#include "spinner/spinner_kit.h"

namespace zerv::spinner_kit {
namespace {

using namespace std::chrono_literals;

// Collects the drawing thread's writes and lets the test wait for them.
class Recorder {
 public:
  // The callback captures this, so the Recorder must outlive every animation using it. The lock is
  // released before notifying, so a woken waiter can take it at once.
  Output output() {
    return [this](std::string_view text) {
      {
        std::lock_guard lock(mutex_);
        writes_.emplace_back(text);
      }
      cv_.notify_all();
    };
  }
  // Waits (10 s at most) until `count` writes have arrived.
  bool wait_for_writes(std::size_t count) {
    std::unique_lock lock(mutex_);
    // The predicate is checked under the lock, so writes that came before the wait still count;
    // false after 10 s turns a hang into a failure.
    return cv_.wait_for(lock, 10s, [&] { return writes_.size() >= count; });
  }
  // Waits until the line was blanked.
  bool wait_for_clear() {
    std::unique_lock lock(mutex_);
    // Looks only at the newest write, so a frame drawn after a clear makes the check false again.
    return cv_.wait_for(lock, 10s, [&] { return !writes_.empty() && is_clear(writes_.back()); });
  }
  std::vector<std::string> writes() {
    std::lock_guard lock(mutex_);
    return writes_;
  }
  // Frames start with '\r' and end with a space, so only clearing lines end in '\r'; the size
  // check rules out a lone '\r'.
  static bool is_clear(const std::string& w) { return w.size() >= 2 && w.back() == '\r'; }

 private:
  std::mutex mutex_;
  std::condition_variable cv_;
  std::vector<std::string> writes_;
};

// The width to blank is the message width plus 10: "Loading" with dots gives 7 + 10 = 17, and an
// empty message gives 10.
std::string clear_line(std::size_t blanks) { return "\r" + std::string(blanks, ' ') + "\r"; }

class SpinnerTest : public ::testing::Test {
 protected:
  // The language is reset both before and after each test because one test switches to Chinese.
  void SetUp() override { lingua::set_language("en"); }
  void TearDown() override { lingua::set_language("en"); }
};

// Pins the names, the frame counts and a few frames, in table order.
TEST_F(SpinnerTest, FrameTableHoldsTheSixStylesInOrder) {
  const FrameTable table = default_animations();
  std::vector<std::pair<std::string, std::size_t>> shape;
  for (const auto& [name, frames] : table) shape.emplace_back(name, frames.size());
  EXPECT_EQ(
      shape,
      (std::vector<std::pair<std::string, std::size_t>>{
          {"dots", 10}, {"circle", 4}, {"bar", 6}, {"arrow", 8}, {"simple", 3}, {"progress", 4}}));
  EXPECT_EQ(table[0].second.front(), "⠋");
  EXPECT_EQ(table[0].second.back(), "⠏");
  EXPECT_EQ(table[2].second.front(), "□");
  EXPECT_EQ(table[3].second.front(), "→");
  EXPECT_EQ(table[5].second[1], " █  ");
}

TEST_F(SpinnerTest, FirstFrameAndClearingLineAreExact) {
  struct Case {
    std::optional<std::string> message;
    std::string style;
    std::string first_frame;
    std::string clearing;
  };
  // A missing message means the default "Loading", an empty one leaves just the frame, and an
  // unknown style draws the dots frames. The last case blanks 8 * 2 + 1 = 17 columns plus 10, 27
  // in all.
  const Case cases[] = {
      {std::nullopt, "dots", "\rLoading ⠋ ", clear_line(17)},
      {"", "dots", "\r ⠋ ", clear_line(10)},
      {"Parsing data", "no-such-style", "\rParsing data ⠋ ", clear_line(22)},
      {"Busy", "progress", "\rBusy █    ", clear_line(14)},
      // Nine characters, seven of them double-width: blanked by terminal width.
      {"正在生成增强提示…", "circle", "\r正在生成增强提示… ◐ ", clear_line(8 * 2 + 1 + 10)},
  };
  for (const auto& c : cases) {
    Recorder recorder;
    LoadingAnimation animation(c.message, c.style, recorder.output());
    animation.start();
    // At least one frame is drawn before stop; the clear is then awaited rather than read at once.
    ASSERT_TRUE(recorder.wait_for_writes(1));
    animation.stop();
    ASSERT_TRUE(recorder.wait_for_clear());
    const auto writes = recorder.writes();
    EXPECT_EQ(writes.front(), c.first_frame) << c.style;
    EXPECT_EQ(writes.back(), c.clearing) << c.style;
    EXPECT_FALSE(animation.running());
  }
}

TEST_F(SpinnerTest, FramesCycleAndARestartBeginsAtTheFirstFrame) {
  Recorder recorder;
  LoadingAnimation animation("x", "simple", recorder.output());
  animation.start();
  ASSERT_TRUE(recorder.wait_for_writes(4));
  animation.stop();
  ASSERT_TRUE(recorder.wait_for_clear());
  auto writes = recorder.writes();
  // The simple style has three frames, so the fourth write wraps back to the first.
  EXPECT_EQ(std::vector<std::string>(writes.begin(), writes.begin() + 4),
            (std::vector<std::string>{"\rx . ", "\rx .. ", "\rx ... ", "\rx . "}));

  const std::size_t before = writes.size();
  animation.start();
  ASSERT_TRUE(recorder.wait_for_writes(before + 1));
  animation.stop();
  ASSERT_TRUE(recorder.wait_for_clear());
  // The write at index before is the restart's first frame, so the frame position resets on start.
  EXPECT_EQ(recorder.writes()[before], "\rx . ");
}

TEST_F(SpinnerTest, StartTwiceDrawsWithOneThreadAndStopWhenIdleWritesNothing) {
  Recorder recorder;
  LoadingAnimation animation("x", "dots", recorder.output());
  animation.stop();
  EXPECT_TRUE(recorder.writes().empty());

  animation.start();
  // The second start must not launch another drawing thread; the clear and first-frame counts
  // would double if it did.
  animation.start();
  ASSERT_TRUE(recorder.wait_for_writes(1));
  animation.stop();
  ASSERT_TRUE(recorder.wait_for_clear());
  animation.stop();
  const auto writes = recorder.writes();
  // One thread: exactly one clearing line, and the first frame drawn once.
  EXPECT_EQ(std::count_if(writes.begin(), writes.end(), Recorder::is_clear), 1);
  EXPECT_EQ(std::count(writes.begin(), writes.end(), "\rx ⠋ "), 1);
}

TEST_F(SpinnerTest, MessageReplacedWhileRunningIsDrawnAndCleared) {
  Recorder recorder;
  LoadingAnimation animation("short", "simple", recorder.output());
  animation.start();
  ASSERT_TRUE(recorder.wait_for_writes(1));
  // The next frames use the new text, and the clear follows its width: 16 characters plus 10 gives
  // 26.
  animation.set_message("a longer message");
  ASSERT_TRUE(recorder.wait_for_writes(3));
  animation.stop();
  ASSERT_TRUE(recorder.wait_for_clear());
  const auto writes = recorder.writes();
  EXPECT_EQ(writes.back(), clear_line(16 + 10));
  // rfind at position 0 checks that the frame before the clear begins with the new message.
  EXPECT_EQ(writes[writes.size() - 2].rfind("\ra longer message ", 0), 0u);
}

TEST_F(SpinnerTest, DefaultMessageIsFixedInTheLanguageOfConstruction) {
  LoadingAnimation animation;
  // Default messages are taken when an object or wrapper maker is built. The three made before the
  // switch to zh keep English; the one made after gets Chinese.
  auto context = loading_context();
  auto wrapper_maker = show_loading();
  lingua::set_language("zh");
  EXPECT_EQ(animation.message(), "Loading");
  EXPECT_EQ(context.message(), "Loading");
  EXPECT_EQ(LoadingAnimation().message(), "加载中");

  Recorder recorder;
  // Sends the wrapper's animation, which has no Output of its own, to the recorder.
  OutputOverride redirect(recorder.output());
  // The wrapped function waits for the first frame, so that frame is drawn while the call runs.
  auto wrapped = wrapper_maker([&] { return recorder.wait_for_writes(1); });
  ASSERT_TRUE(wrapped());
  ASSERT_TRUE(recorder.wait_for_clear());
  EXPECT_EQ(recorder.writes().front(), "\rLoading ⠋ ");
}

TEST_F(SpinnerTest, FactoriesReturnUnstartedAnimationsOfTheirStyle) {
  // The factories only build: none is running, and the public style member names the style chosen.
  const std::pair<LoadingAnimation, std::string> made[] = {
      {loading_dots("m"), "dots"},
      {loading_circle("m"), "circle"},
      {loading_bar(""), "bar"},
      {loading_arrow("m"), "arrow"},
      {loading_context("m", "progress"), "progress"},
  };
  for (const auto& [animation, style] : made) {
    EXPECT_EQ(animation.style, style);
    EXPECT_FALSE(animation.running());
  }
  // An empty message stays empty instead of becoming the default.
  EXPECT_EQ(made[2].first.message(), "");
}

TEST_F(SpinnerTest, ScopeStopsAndBlanksTheLineWhenTheGuardedBlockThrows) {
  Recorder recorder;
  LoadingAnimation animation("Working", "dots", recorder.output());
  try {
    // The scope starts the animation and, while unwinding from the throw, stops it and blanks the
    // line before the catch runs.
    LoadingScope scope(animation);
    EXPECT_TRUE(scope.animation().running());
    ASSERT_TRUE(recorder.wait_for_writes(1));
    throw std::runtime_error("boom");
  } catch (const std::runtime_error& error) {
    EXPECT_STREQ(error.what(), "boom");
  }
  EXPECT_FALSE(animation.running());
  ASSERT_TRUE(recorder.wait_for_clear());
  EXPECT_EQ(recorder.writes().back(), clear_line(17));
}

TEST_F(SpinnerTest, WrapperPassesArgumentsResultsAndErrorsThrough) {
  Recorder recorder;
  OutputOverride redirect(recorder.output());
  // show_loading returns a maker, and the wrapped lambda keeps its parameter kinds, an rvalue
  // reference included.
  auto join = show_loading("Joining", "bar")(
      [](const std::string& a, int n, std::string&& b) { return a + std::to_string(n) + b; });
  EXPECT_EQ(join("a", 1, std::string("b")), "a1b");
  auto fail = show_loading("Failing")([](int) -> int { throw std::invalid_argument("bad"); });
  EXPECT_THROW(fail(3), std::invalid_argument);
  ASSERT_TRUE(recorder.wait_for_clear());
  const auto writes = recorder.writes();
  // One clear per call shows that the wrapper stops its animation whether the call returns or
  // throws.
  EXPECT_EQ(std::count_if(writes.begin(), writes.end(), Recorder::is_clear), 2);
  // The last clear is the failing call's: "Failing" has 7 characters, plus 10 gives 17.
  EXPECT_EQ(writes.back(), clear_line(17));
}

TEST_F(SpinnerTest, DestroyingARunningAnimationStopsIt) {
  Recorder recorder;
  {
    LoadingAnimation animation("x", "dots", recorder.output());
    animation.start();
    ASSERT_TRUE(recorder.wait_for_writes(1));
  }
  ASSERT_TRUE(recorder.wait_for_clear());
}

TEST_F(SpinnerTest, DemoShowsFourStylesBetweenItsTitleAndClosingLines) {
  platform::ScriptedConsole console;
  platform::ConsoleOverride use_console(console);
  OutputOverride redirect([&](std::string_view text) { console.write(text); });
  // 0ms runs the demo without pauses.
  run_demo(0ms);
  const std::string& out = console.output();
  ASSERT_EQ(out.rfind("Test various loading animation styles\n", 0), 0u) << out;
  std::size_t at = 0;
  for (const char* message :
       {"Connecting to server", "Sending request", "Processing response", "Parsing data"}) {
    // Each search starts at the previous match, so the four messages must appear in this order,
    // each cleared at its length plus 10.
    at = out.find(clear_line(std::string(message).size() + 10), at);
    EXPECT_NE(at, std::string::npos) << message;
  }
  // The final clear is 22 wide: "Parsing data" has 12 characters, plus 10.
  EXPECT_TRUE(out.ends_with(clear_line(22) + "All tests complete!\n")) << out;
}

}  // namespace
}  // namespace zerv::spinner_kit
