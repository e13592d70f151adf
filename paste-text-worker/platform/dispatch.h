// Dispatch sources: events of the process's surroundings delivered on one background thread.
//
// The program watches three things while its main thread works: the exit of its parent process,
// standard input becoming readable (or ending), and a one-shot deadline. Each is a source:
//
//   auto source = createProcessExitSource(pid);  // nullptr when it cannot be created
//   source->setEventHandler([] { _exit(125); });
//   source->resume();                             // from now on the handler can run
//
// All handlers run on one background thread, one at a time, concurrently with the main thread; a
// handler may end the process with _exit at any moment. resume() returns only after the background
// thread has looked at the new source once, so a source whose event is already pending (a parent
// that is gone, standard input at its end) has run its handler before resume() returns. Set the
// handler before resume(); a handler must not destroy or resume a source. Destroying a source stops
// its deliveries and waits for a handler of it that is running.
//
// A read source fires again and again while its descriptor is readable (end of input and errors
// count as readable); its handler consumes input. A process-exit source fires once. A timer fires
// once per arming; arming again replaces the earlier start, disarming cancels it. Timers count on
// the monotonic clock, which stands still while the machine sleeps.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <functional>
#include <memory>

namespace paste::platform {

class DispatchSource {
 public:
  virtual ~DispatchSource() = default;
  virtual void setEventHandler(std::function<void()> handler) = 0;
  virtual void resume() = 0;
};

class TimerSource : public DispatchSource {
 public:
  // Fires once, `delay` from now.
  virtual void arm(std::chrono::nanoseconds delay) = 0;
  // Fires never, until armed again.
  virtual void disarm() = 0;
};

// Watches the exit of process `pid`. A process that no longer exists counts as exited.
std::unique_ptr<DispatchSource> createProcessExitSource(pid_t pid);
// Watches descriptor `fd` (not owned) for input, end of input and errors.
std::unique_ptr<DispatchSource> createReadSource(int fd);
// A disarmed one-shot timer.
std::unique_ptr<TimerSource> createTimerSource();

}  // namespace paste::platform
