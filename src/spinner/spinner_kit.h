// spinner_kit: a one-line busy indicator redrawn by a background thread.
//
//   auto busy = spinner_kit::loading_context(t("brief_forge_generating"));
//   {
//     spinner_kit::LoadingScope scope(busy);   // starts drawing
//     result = gateway.chat_completion(messages);
//   }                                          // stops and blanks the line, also on a throw
//
// Each frame is written in one write as "\r" + message + " " + frame + " ", about ten
// times a second; stopping writes "\r", blanks and "\r", leaving the cursor at the start of
// the blanked line. The blanks cover the message's terminal width plus 10 columns, so a
// message of double-width characters is wiped completely.
//
// The drawing thread blocks SIGINT (Ctrl-C reaches the main thread) and shares only a
// reference-counted state with the animation, so an animation may be destroyed while a
// slow drawing thread is still finishing.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace zerv::spinner_kit {

// Where the frames go: writes the text and flushes. The default is standard output.
using Output = std::function<void(std::string_view)>;

// Style name to frames, in the table's order: dots, circle, bar, arrow, simple, progress.
using FrameTable = std::vector<std::pair<std::string, std::vector<std::string>>>;

// The six styles.
FrameTable default_animations();

class LoadingAnimation {
 public:
  // No message: t("loading_default") in the language current now. An unknown style draws
  // the "dots" frames. `output` defaults to the process-wide output (see OutputOverride).
  explicit LoadingAnimation(std::optional<std::string> message = std::nullopt,
                            std::string style = "dots", Output output = nullptr);
  // Stops a running animation.
  ~LoadingAnimation();
  LoadingAnimation(LoadingAnimation&&) noexcept;
  LoadingAnimation& operator=(LoadingAnimation&&) noexcept;

  // Starts drawing on a new thread, from the first frame; does nothing while running.
  void start();
  // Stops drawing and waits at most 0.2 s for the thread to blank the line and end; does
  // nothing when not running.
  void stop();
  bool running() const;

  // The busy text; may be replaced while running (the next frame shows the new text).
  std::string message() const;
  void set_message(std::string message);

  // Read when drawing starts.
  std::string style;
  FrameTable animations;

 private:
  struct Shared;
  struct Run;
  Output output_;
  std::shared_ptr<Shared> shared_;
  std::shared_ptr<Run> run_;  // the latest run; its flag is set while running
};

// Starts an animation for its lifetime; an exception leaving the scope passes on after
// the animation was stopped and its line blanked.
class LoadingScope {
 public:
  explicit LoadingScope(LoadingAnimation& animation) : animation_(animation) { animation_.start(); }
  ~LoadingScope() { animation_.stop(); }
  LoadingScope(const LoadingScope&) = delete;
  LoadingScope& operator=(const LoadingScope&) = delete;
  LoadingAnimation& animation() { return animation_; }

 private:
  LoadingAnimation& animation_;
};

// A new, unstarted animation for use with LoadingScope.
LoadingAnimation loading_context(std::optional<std::string> message = std::nullopt,
                                 std::string style = "dots");

// The four named styles, unstarted.
LoadingAnimation loading_dots(std::optional<std::string> message = std::nullopt);
LoadingAnimation loading_circle(std::optional<std::string> message = std::nullopt);
LoadingAnimation loading_bar(std::optional<std::string> message = std::nullopt);
LoadingAnimation loading_arrow(std::optional<std::string> message = std::nullopt);

// Makes wrappers that show an animation exactly while the wrapped function runs:
//   auto wrapped = show_loading("Saving")(save);   wrapped(path, text);
// The message (t("loading_default") when none) is fixed when show_loading is called.
class LoadingWrapperMaker {
 public:
  LoadingWrapperMaker(std::string message, std::string style)
      : message_(std::move(message)), style_(std::move(style)) {}

  template <class F>
  auto operator()(F func) const {
    return [message = message_, style = style_,
            func = std::move(func)](auto&&... args) mutable -> decltype(auto) {
      LoadingAnimation animation(message, style);
      LoadingScope scope(animation);
      return func(std::forward<decltype(args)>(args)...);
    };
  }

 private:
  std::string message_;
  std::string style_;
};

LoadingWrapperMaker show_loading(std::optional<std::string> message = std::nullopt,
                                 std::string style = "dots");

// Replaces the default output of animations started during its lifetime (tests).
class OutputOverride {
 public:
  explicit OutputOverride(Output output);
  ~OutputOverride();
  OutputOverride(const OutputOverride&) = delete;
  OutputOverride& operator=(const OutputOverride&) = delete;

 private:
  Output previous_;
};

// The demonstration of `zerv demo spinner`: the language from ZERV_LANG, a title line, four
// styles shown for `pause` each, a closing line. Ctrl-C ends it with Interrupted.
void run_demo(std::chrono::milliseconds pause = std::chrono::seconds(2));

}  // namespace zerv::spinner_kit
