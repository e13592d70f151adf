// The blocking pool's one instance: a queue of calls served by threads that are started when a
// call finds every thread busy.
//
// A thread that blocks for good (a read of standard input abandoned at the deadline) keeps
// counting as busy until its call returns, so the calls after it start threads of their own
// instead of queueing behind it. Threads are started only when needed: most requests use one.
#include "common/blocking_pool.h"

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <cerrno>
#include <system_error>
#include <thread>

#include "common/signal_mask.h"
#include "platform/os_error.h"

namespace vorn {

namespace asio = boost::asio;

namespace {

constexpr int kMostBlockingThreads = 512;

// Whether the call running on this pool thread still counts as busy.
thread_local bool call_is_busy = false;

class BlockingPool {
 public:
  Status post(std::function<void()> call) noexcept {
    try {
      if (Status reserved = reserve_thread(); !reserved) return reserved;
      try {
        asio::post(queue_, [this, call = std::move(call)] {
          call_is_busy = true;
          call();
          release_thread();
        });
      } catch (...) {
        unreserve_thread();
        throw;
      }
      return {};
    } catch (...) {
      return failure("out of memory");
    }
  }

  // Counts the call of the calling pool thread as returned, once.
  void release_thread() noexcept {
    if (!call_is_busy) return;
    call_is_busy = false;
    unreserve_thread();
  }

 private:
  // Counts a new call among the busy ones; starts a thread when none would be left for it.
  Status reserve_thread() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (busy_ == threads_) {
      if (threads_ == kMostBlockingThreads) return failure("the blocking pool has no free thread");
      if (Status started = start_thread(); !started) return started;
      ++threads_;
    }
    ++busy_;
    return {};
  }

  void unreserve_thread() noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    --busy_;
  }

  Status start_thread() {
    try {
      // The thread starts with every signal blocked, so that SIGTERM always goes to the main
      // thread, where the runtime decides whether it is acted on.
      AllSignalsBlocked blocked;
      // It serves the queue for the rest of the process.
      std::thread([this] { queue_.run(); }).detach();
      return {};
    } catch (const std::system_error& error) {
      return failure("cannot start a thread: " + os_error_text(error.code().value()));
    }
  }

  asio::io_context queue_;
  // Keeps the threads serving the queue while it is empty.
  asio::executor_work_guard<asio::io_context::executor_type> serving_ =
      asio::make_work_guard(queue_);
  std::mutex mutex_;
  int threads_ = 0;
  int busy_ = 0;  // calls handed over and not yet returned
};

// Leaked on purpose: its threads may still be blocked in calls that nobody waits for any more
// when the process exits.
BlockingPool& pool() {
  static BlockingPool* pool = new BlockingPool;
  return *pool;
}

}  // namespace

Status post_to_blocking_pool(std::function<void()> call) noexcept {
  try {
    return pool().post(std::move(call));
  } catch (...) {
    return failure("out of memory");  // the pool itself could not be made
  }
}

void blocking_call_returned() noexcept { pool().release_thread(); }

}  // namespace vorn
