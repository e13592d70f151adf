// Tasks bound to the main thread.
//
// Every step of the notifier, except the watchdog's timer, runs on the main thread between events
// of the main loop. A task started here runs there later, never inside the call that starts it.
#pragma once

#include <functional>

namespace notifier {

class MainThread {
 public:
  // Runs `task` on the main thread soon, after the current step has finished.
  virtual void startTask(std::function<void()> task) = 0;

 protected:
  ~MainThread() = default;
};

// The main thread of this process.
MainThread& mainThread();

}  // namespace notifier
