// Plain read(2)/write(2) loops over the standard streams. Nothing is buffered in the process, so
// a successful write_stream has nothing left to flush.
#include "server/exchange/standard_streams.h"

#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "common/os_error.h"

namespace vorn {
namespace {

constexpr std::size_t kReadChunk = 64 * 1024;

// After EAGAIN on a descriptor that someone made non-blocking: block until it is ready.
void wait_until_ready(int fd, short events) {
  pollfd entry{fd, events, 0};
  while (poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
}

}  // namespace

Result<std::string> read_to_limit(int fd, std::size_t limit) {
  std::string bytes;
  while (bytes.size() < limit) {
    std::size_t wanted = std::min(kReadChunk, limit - bytes.size());
    std::size_t old_size = bytes.size();
    bytes.resize(old_size + wanted);
    ssize_t count = read(fd, bytes.data() + old_size, wanted);
    if (count < 0) {
      int error = errno;
      bytes.resize(old_size);
      if (error == EINTR) continue;
      if (error == EAGAIN || error == EWOULDBLOCK) {
        wait_until_ready(fd, POLLIN);
        continue;
      }
      return failure(os_error_text(error));
    }
    bytes.resize(old_size + static_cast<std::size_t>(count));
    if (count == 0) break;
  }
  return bytes;
}

Status write_stream(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t count = write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        wait_until_ready(fd, POLLOUT);
        continue;
      }
      return os_failure();
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

Status write_stream_until_stopped(int fd, std::string_view bytes, int stop_fd,
                                  std::string_view stopped_message) {
  // Pipes, sockets and terminals take only what poll promised without blocking; a regular file
  // takes any amount.
  struct stat status {};
  bool room_is_bounded = fstat(fd, &status) != 0 || !S_ISREG(status.st_mode);
  while (!bytes.empty()) {
    pollfd entries[2] = {{fd, POLLOUT, 0}, {stop_fd, POLLIN, 0}};
    if (poll(entries, 2, -1) < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    if (entries[1].revents != 0) return failure(std::string(stopped_message));
    // POLLERR and POLLHUP come back here too; the write then reports them.
    if (entries[0].revents == 0) continue;
    std::size_t chunk =
        room_is_bounded ? std::min<std::size_t>(bytes.size(), PIPE_BUF) : bytes.size();
    ssize_t count = write(fd, bytes.data(), chunk);
    if (count < 0) {
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      return os_failure();
    }
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

}  // namespace vorn
