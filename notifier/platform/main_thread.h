// Tasks bound to the main thread.
//
// Every step of the notifier runs on the main thread between events of the main loop. A task
// started here runs there later, never inside the call that starts it. sleepThen() is the one way
// to wait for time: it counts on a clock that keeps running while the computer sleeps, so that a
// suspended laptop does not stretch the watchdog.
#pragma once

#include <chrono>
#include <functional>

namespace notifier {

class MainThread {
 public:
  // Runs `task` on the main thread soon, after the current step has finished.
  virtual void startTask(std::function<void()> task) = 0;

  // Runs `then` on the main thread once `duration` has passed. When the sleep cannot be set up it
  // ends early and `then` runs soon; the error is not reported.
  virtual void sleepThen(std::chrono::nanoseconds duration, std::function<void()> then) = 0;

 protected:
  ~MainThread() = default;
};

// The main thread of this process.
MainThread& mainThread();

}  // namespace notifier
