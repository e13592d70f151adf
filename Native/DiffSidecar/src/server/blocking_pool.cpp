// The blocking pool's one instance.
#include "server/blocking_pool.h"

#include <unistd.h>

namespace vorn {

asio::thread_pool& blocking_pool() {
  // Leaked on purpose: the destructor would join threads that may still be blocked.
  static asio::thread_pool* pool = [] {
    long processors = sysconf(_SC_NPROCESSORS_ONLN);
    return new asio::thread_pool(processors > 0 ? static_cast<std::size_t>(processors) : 1);
  }();
  return *pool;
}

}  // namespace vorn
