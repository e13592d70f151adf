// Calls that never wait on Linux: `preadv2`/`pwritev2` at the current offset with RWF_NOWAIT.
#include <sys/uio.h>

#include <cerrno>

#include "platform/nowait_io.h"

namespace vorn {
namespace {

// Offset -1: the descriptor's own position, as read(2) and write(2) use it.
constexpr off_t kCurrentOffset = -1;

std::optional<std::size_t> count_of(ssize_t result) {
  if (result < 0) return std::nullopt;
  return static_cast<std::size_t>(result);
}

}  // namespace

std::optional<std::size_t> read_without_waiting(int fd, char* buffer, std::size_t size) noexcept {
  iovec piece{buffer, size};
  ssize_t result;
  do {
    result = ::preadv2(fd, &piece, 1, kCurrentOffset, RWF_NOWAIT);
  } while (result < 0 && errno == EINTR);
  return count_of(result);
}

std::optional<std::size_t> write_without_waiting(int fd, const char* data,
                                                 std::size_t size) noexcept {
  iovec piece{const_cast<char*>(data), size};
  ssize_t result;
  do {
    result = ::pwritev2(fd, &piece, 1, kCurrentOffset, RWF_NOWAIT);
  } while (result < 0 && errno == EINTR);
  // A write of nothing moved no byte; the blocking path decides what that means.
  if (result == 0) return std::nullopt;
  return count_of(result);
}

}  // namespace vorn
