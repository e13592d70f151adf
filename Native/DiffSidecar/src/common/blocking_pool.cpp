// The blocking pool's one instance.
#include "common/blocking_pool.h"

#include <unistd.h>

#include <algorithm>

#include "common/signal_mask.h"

namespace vorn {

namespace asio = boost::asio;

namespace {

// One request's flow awaits one blocking call at a time, and at most one more overlaps it (a
// patch write while Git's next chunk is read through the event queue); an abandoned read of
// standard input is only ever left behind by a process on its way out. Two threads serve that;
// starting one per processor only slows down every start.
constexpr long kMostBlockingThreads = 2;

}  // namespace

asio::thread_pool& blocking_pool() {
  // Leaked on purpose: the destructor would join threads that may still be blocked, and the
  // process exits without waiting for them.
  static asio::thread_pool* pool = [] {
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    long threads = std::clamp(processors, 1L, kMostBlockingThreads);
    // The threads start with every signal blocked, so that SIGTERM always goes to the main
    // thread, where the runtime decides whether it is acted on.
    AllSignalsBlocked blocked;
    return new asio::thread_pool(static_cast<std::size_t>(threads));
  }();
  return *pool;
}

}  // namespace vorn
