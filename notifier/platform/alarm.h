// A timer that fires on a thread of its own.
//
// The watchdog must end the process whatever the main thread is doing, also when the main thread
// is stuck in a call that never returns. So its timer neither needs the main loop nor runs on it.
// It counts on a clock that keeps running while the computer sleeps, so that a suspended laptop
// does not stretch the watchdog.
#pragma once

#include <chrono>
#include <functional>

namespace notifier {

class Alarm {
 public:
  // Runs `then` on a new thread once `duration` has passed. When the timer or its thread cannot
  // be set up, `then` runs at once on the calling thread; the error is not reported.
  virtual void fireAfter(std::chrono::nanoseconds duration, std::function<void()> then) = 0;

 protected:
  ~Alarm() = default;
};

// The alarm of this process.
Alarm& systemAlarm();

}  // namespace notifier
