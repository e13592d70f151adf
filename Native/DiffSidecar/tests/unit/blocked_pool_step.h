// A blocking-pool step that cannot finish until the test lets it, for tests of flows that must
// stop waiting for such a step.
//
//   BlockedPoolStep step;
//   auto stalled = step.call();                  // blocks its pool thread until released
//   co_await on_blocking_pool(std::move(stalled));
//   ...
//   EXPECT_FALSE(step.released_by_watchdog());   // the flow went on while the step was blocked
//
// The step blocks reading a pipe that only `release` writes to. A watchdog releases it after
// `patience`, so that a flow that wrongly waits for the step makes its test fail instead of
// hanging. The destructor releases the step and waits until every started call has returned, so
// the calls never outlive the pipe. The calls own their state: they stay valid however long the
// awaiting flow and its frame are gone.
#pragma once

#include <unistd.h>

#include <chrono>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>

#include "stream_pipe.h"

namespace vorn::test {

class BlockedPoolStep {
 public:
  explicit BlockedPoolStep(std::chrono::seconds patience = std::chrono::seconds(20))
      : state_(std::make_shared<State>()) {
    state_->read_end = pipe_.read_end();
    watchdog_ = std::thread([this, patience] {
      std::unique_lock<std::mutex> lock(state_->mutex);
      if (state_->changed.wait_for(lock, patience, [this] { return state_->released; })) return;
      state_->released_by_watchdog = true;
      lock.unlock();
      release();
    });
  }

  ~BlockedPoolStep() {
    release();
    watchdog_.join();
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->running == 0; });
  }

  BlockedPoolStep(const BlockedPoolStep&) = delete;
  BlockedPoolStep& operator=(const BlockedPoolStep&) = delete;

  // A call for the pool: blocks until released, then returns 1.
  auto call() {
    return [state = state_] {
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        ++state->running;
        ++state->started;
      }
      state->changed.notify_all();
      char byte;
      int value = ::read(state->read_end, &byte, 1) == 1 ? 1 : 0;
      {
        std::lock_guard<std::mutex> lock(state->mutex);
        --state->running;
        ++state->returned;
      }
      state->changed.notify_all();
      return value;
    };
  }

  // Lets every call that is blocked now, or comes later, return.
  void release() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    if (state_->released) return;
    state_->released = true;
    // One byte per call at most: the pipe is never read again after the last call.
    static const char kBytes[64] = {};
    (void)::write(pipe_.write_end(), kBytes, sizeof kBytes);
    state_->changed.notify_all();
  }

  // Waits until some call has started blocking on its pool thread.
  void wait_until_started() {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait(lock, [this] { return state_->started > 0; });
  }

  // Waits until `count` calls have returned (after a release).
  void wait_until_returned(int count) {
    std::unique_lock<std::mutex> lock(state_->mutex);
    state_->changed.wait(lock, [&] { return state_->returned >= count; });
  }

  bool released_by_watchdog() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->released_by_watchdog;
  }

  int returned() {
    std::lock_guard<std::mutex> lock(state_->mutex);
    return state_->returned;
  }

 private:
  struct State {
    std::mutex mutex;
    std::condition_variable changed;
    int read_end = -1;
    int running = 0;
    int started = 0;
    int returned = 0;
    bool released = false;
    bool released_by_watchdog = false;
  };

  StreamPipe pipe_;
  std::shared_ptr<State> state_;
  std::thread watchdog_;
};

}  // namespace vorn::test
