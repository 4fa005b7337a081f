#pragma once
// The activity indicator: a frame and a message redrawn in place on standard
// output by a task of its own until Stop() is called.

#include <chrono>
#include <functional>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace helpers {

// Ten Braille pattern characters (U+280B ... U+280F), shown in turn.
inline const std::vector<std::string> DefaultFrames = {
    "\u280B", "\u2819", "\u2839", "\u2838", "\u283C", "\u2834", "\u2826", "\u2827", "\u2807", "\u280F",
};
inline constexpr std::chrono::milliseconds DefaultInterval{500};

class Spinner {
 public:
  explicit Spinner(std::string message, std::vector<std::string> frames = DefaultFrames,
                   std::chrono::milliseconds interval = DefaultInterval);
  // Stops the animation (and clears its line) if it is still running.
  ~Spinner();
  Spinner(const Spinner&) = delete;
  Spinner& operator=(const Spinner&) = delete;

  // Starts the animation task; does nothing while it already runs.
  void Start();
  // Ends the animation task, waits for it, then erases the indicator's line.
  // Does nothing when the spinner is not running.
  void Stop();
  // Replaces the message; the next frame shows it.
  void UpdateMessage(const std::string& message);

  // "\r<frame> <message>" for frames[frameIndex % frames.size()], no line
  // break, cut to the terminal's width less one column (a line that wrapped
  // would leave a row behind at every frame).
  void drawFrame(size_t frameIndex);
  // Where the width comes from (the terminal's, by default; 0: unknown).
  void SetWidth(std::function<int()> width) { width_ = std::move(width); }
  // "\r\033[K": carriage return, then erase to the end of the line.
  void clearLine();

 private:
  void run(std::stop_token stop);

  std::string message_;
  std::vector<std::string> frames_;
  std::chrono::milliseconds interval_;
  std::function<int()> width_;

  std::mutex mu_;  // guards message_ and running_
  bool running_ = false;

  // What run waits on between frames; Stop's request wakes it.
  std::mutex stopMu_;
  std::condition_variable_any stopCv_;

  // Serialises Start and Stop, so a restart never races a stop in progress.
  std::mutex lifeMu_;
  std::jthread task_;  // the animation, between Start and Stop
};

// A spinner with `message`, DefaultFrames and DefaultInterval, not running.
std::unique_ptr<Spinner> NewSpinner(const std::string& message);

}  // namespace helpers
