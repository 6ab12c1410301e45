/*
 * Draws a one-line busy indicator from a detached thread. start picks the frames for style, and
 * the thread then writes message and frame every 100 ms until stop clears the run's flag; the
 * thread then blanks the line and signals done. The text lives in Shared and the stop handshake in
 * Run, both held by shared_ptr, so the thread may outlive the animation. Frames go to the
 * animation's own output or to the process-wide default that OutputOverride swaps.
 */
#include "spinner/spinner_kit.h"

#include <atomic>
#include <condition_variable>
#include <mutex>
#include <system_error>
#include <thread>

#include "localisation/lingua.h"
#include "platform/console.h"
#include "platform/errors.h"
#include "platform/interrupt.h"
#include "platform/text.h"

namespace zerv::spinner_kit {
namespace {

using namespace std::chrono_literals;

// The wait between frames ends early when stop clears the flag.
constexpr auto kFramePause = 100ms;
// After this, stop returns anyway, and a thread stuck in a slow write finishes on its own.
constexpr auto kStopWait = 200ms;
constexpr std::size_t kExtraBlanks = 10;

void write_to_stdout(std::string_view text) {
  // One console for the process, created on the first write.
  static platform::TerminalConsole terminal;
  terminal.write(text);
}

Output& default_output() {
  // start copies this function, so an override made later does not reach a thread already drawing.
  static Output output = write_to_stdout;
  return output;
}

std::string message_or_default(std::optional<std::string> message) {
  // The default text is looked up at construction, so it follows the language current then.
  return message ? std::move(*message) : lingua::t("loading_default");
}

}  // namespace

// The busy text, shared with the drawing thread and read under the lock.
struct LoadingAnimation::Shared {
  mutable std::mutex mutex;
  std::string message;

  std::string get() const {
    std::lock_guard lock(mutex);
    return message;
  }
};

// One start-to-stop run: its flag and the drawing thread's end, shared with that thread.
struct LoadingAnimation::Run {
  // Starts true because a Run exists only once drawing starts; stop clears it under mutex so the
  // thread's predicate check cannot miss the change.
  std::atomic<bool> running{true};
  std::mutex mutex;
  std::condition_variable cv;
  // Set by the thread as its very last step; stop waits on it.
  bool done = false;

  void finish() {
    {
      std::lock_guard lock(mutex);
      done = true;
    }
    cv.notify_all();
  }
};

FrameTable default_animations() {
  return {
      {"dots", {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"}},
      {"circle", {"◐", "◓", "◑", "◒"}},
      {"bar", {"□", "■", "□", "■", "□", "■"}},
      {"arrow", {"→", "↘", "↓", "↙", "←", "↖", "↑", "↗"}},
      {"simple", {".", "..", "..."}},
      {"progress", {"█   ", " █  ", "  █ ", "   █"}},
  };
}

LoadingAnimation::LoadingAnimation(std::optional<std::string> message, std::string style,
                                   Output output)
    : style(std::move(style)),
      animations(default_animations()),
      shared_(std::make_shared<Shared>()) {
  shared_->message = message_or_default(std::move(message));
  output_ = std::move(output);
}

LoadingAnimation::~LoadingAnimation() { stop(); }

LoadingAnimation::LoadingAnimation(LoadingAnimation&&) noexcept = default;

// The moved-from object is left without a run, so its own stop and destructor do nothing.
LoadingAnimation& LoadingAnimation::operator=(LoadingAnimation&& other) noexcept {
  if (this != &other) {
    stop();
    style = std::move(other.style);
    animations = std::move(other.animations);
    output_ = std::move(other.output_);
    shared_ = std::move(other.shared_);
    run_ = std::move(other.run_);
  }
  return *this;
}

// This stays true from start until stop, even when the thread already ended after a failed write.
bool LoadingAnimation::running() const { return run_ && run_->running; }

std::string LoadingAnimation::message() const { return shared_->get(); }

void LoadingAnimation::set_message(std::string message) {
  std::lock_guard lock(shared_->mutex);
  shared_->message = std::move(message);
}

void LoadingAnimation::start() {
  if (running()) return;
  std::vector<std::string> frames;
  // The last entry named style wins. No match, or a match with an empty list, leaves frames empty,
  // so the first table entry (dots) is used.
  for (const auto& [name, list] : animations) {
    if (name == style) frames = list;
  }
  if (frames.empty()) frames = default_animations().front().second;
  auto run = std::make_shared<Run>();
  run_ = run;
  Output output = output_ ? output_ : default_output();
  try {
    // Everything is captured by value, so the thread never touches this object.
    std::thread([shared = shared_, run, frames = std::move(frames), output = std::move(output)] {
      platform::block_interrupt_in_this_thread();
      try {
        // frames is never empty here; with dots' 10 frames, i runs 0 to 9, then back to 0.
        for (std::size_t i = 0; run->running; i = (i + 1) % frames.size()) {
          output("\r" + shared->get() + " " + frames[i] + " ");
          std::unique_lock lock(run->mutex);
          run->cv.wait_for(lock, kFramePause, [&] { return !run->running; });
        }
        const std::string message = shared->get();
        // For example, "Loading" (width 7) is covered by 17 blanks.
        output("\r" + std::string(platform::display_width(message) + kExtraBlanks, ' ') + "\r");
      } catch (...) {
        // A failed write ends the drawing; the line stays as it was.
      }
      // Reached after normal ends and after failed writes alike, so stop's wait ends early.
      run->finish();
    }).detach();
  } catch (...) {
    run->finish();  // the flag stays set until stop(), which then has nothing to wait for
    throw;
  }
}

void LoadingAnimation::stop() {
  if (!running()) return;
  const std::shared_ptr<Run> run = run_;
  {
    std::lock_guard lock(run->mutex);
    run->running = false;
  }
  run->cv.notify_all();
  std::unique_lock lock(run->mutex);
  // The predicate also covers a thread that finished before this wait began.
  run->cv.wait_for(lock, kStopWait, [&] { return run->done; });
}

LoadingAnimation loading_context(std::optional<std::string> message, std::string style) {
  return LoadingAnimation(std::move(message), std::move(style));
}

LoadingAnimation loading_dots(std::optional<std::string> message) {
  return LoadingAnimation(std::move(message), "dots");
}
LoadingAnimation loading_circle(std::optional<std::string> message) {
  return LoadingAnimation(std::move(message), "circle");
}
LoadingAnimation loading_bar(std::optional<std::string> message) {
  return LoadingAnimation(std::move(message), "bar");
}
LoadingAnimation loading_arrow(std::optional<std::string> message) {
  return LoadingAnimation(std::move(message), "arrow");
}

LoadingWrapperMaker show_loading(std::optional<std::string> message, std::string style) {
  return LoadingWrapperMaker(message_or_default(std::move(message)), std::move(style));
}

// Each override restores the default it replaced, so nested overrides must end in reverse order.
OutputOverride::OutputOverride(Output output) : previous_(std::move(default_output())) {
  default_output() = std::move(output);
}

OutputOverride::~OutputOverride() { default_output() = std::move(previous_); }

void run_demo(std::chrono::milliseconds pause) {
  // Fixes the current language before any text is looked up.
  lingua::set_language(lingua::Lingua().language());
  platform::print(lingua::t("test_loading_styles"));
  const std::pair<const char*, const char*> runs[] = {
      {"connect_to_server", "dots"},
      {"sending_request", "circle"},
      {"processing_response", "bar"},
      {"parsing_data", "arrow"},
  };
  for (const auto& [key, style] : runs) {
    auto animation = loading_context(lingua::t(key), style);
    // Each iteration's scope stops the animation and blanks its line before the next style starts.
    LoadingScope scope(animation);
    // Polling no descriptors is the timed pause. A false result goes to throw_if_interrupted, and
    // the scope still stops the animation as the exception leaves.
    if (!platform::poll_unless_interrupted(nullptr, 0, static_cast<int>(pause.count()))) {
      platform::throw_if_interrupted();
    }
  }
  platform::print(lingua::t("all_tests_complete"));
}

}  // namespace zerv::spinner_kit
