// Entropy on Linux: `getrandom`, which may return fewer bytes than asked when a signal arrives.
#include <sys/random.h>

#include <cerrno>

#include "platform/entropy.h"
#include "platform/os_error.h"

namespace vorn {

Status fill_with_entropy(void* buffer, std::size_t size) {
  auto* next = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    ssize_t count = ::getrandom(next, size, 0);
    if (count < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    next += count;
    size -= static_cast<std::size_t>(count);
  }
  return {};
}

}  // namespace vorn
