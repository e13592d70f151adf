// The blocking pool's one instance, and its growth when calls are abandoned.
#include "common/blocking_pool.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "common/signal_mask.h"

namespace vorn {

namespace asio = boost::asio;

namespace {

// One request's flow awaits one blocking call at a time, and at most one more overlaps it (a
// patch write while Git's next chunk is read through the event queue). Two threads serve that;
// starting one per processor only slows down every start.
constexpr long kStartingThreads = 2;
constexpr int kMostBlockingThreads = 512;

std::atomic<int> thread_count{0};

}  // namespace

std::size_t initial_blocking_threads(long processors) {
  return static_cast<std::size_t>(std::clamp(processors, 1L, kStartingThreads));
}

asio::thread_pool& blocking_pool() {
  // Leaked on purpose: the destructor would join threads that may still be blocked, and the
  // process exits without waiting for them.
  static asio::thread_pool* pool = [] {
    std::size_t threads = initial_blocking_threads(sysconf(_SC_NPROCESSORS_ONLN));
    thread_count = static_cast<int>(threads);
    // The threads start with every signal blocked, so that SIGTERM always goes to the main
    // thread, where the runtime decides whether it is acted on.
    AllSignalsBlocked blocked;
    return new asio::thread_pool(threads);
  }();
  return *pool;
}

void add_blocking_thread() noexcept {
  asio::thread_pool& pool = blocking_pool();
  if (thread_count.fetch_add(1) >= kMostBlockingThreads) {
    thread_count.fetch_sub(1);
    return;
  }
  try {
    AllSignalsBlocked blocked;
    // The thread serves the pool's queue for the rest of the process, like the first ones.
    std::thread([&pool] { pool.attach(); }).detach();
  } catch (...) {
    // No thread could be started: the pool goes on with the threads it has.
    thread_count.fetch_sub(1);
  }
}

}  // namespace vorn
