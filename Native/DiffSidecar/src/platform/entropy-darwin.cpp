// Entropy on Darwin: `getentropy`, which hands out at most 256 bytes a call, all or nothing.
#include <sys/random.h>

#include <algorithm>
#include <cerrno>

#include "platform/entropy.h"
#include "platform/os_error.h"

namespace vorn {
namespace {

constexpr std::size_t kEntropyStep = 256;

}  // namespace

Status fill_with_entropy(void* buffer, std::size_t size) {
  auto* next = static_cast<unsigned char*>(buffer);
  while (size > 0) {
    std::size_t step = std::min(size, kEntropyStep);
    if (::getentropy(next, step) != 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    next += step;
    size -= step;
  }
  return {};
}

}  // namespace vorn
