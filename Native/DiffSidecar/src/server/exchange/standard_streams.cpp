// The stoppable write of the response line: poll(2) on the stream and the stop pipe, then write(2).
// Nothing is buffered in the process, so a successful write has nothing left to flush.
#include "server/exchange/standard_streams.h"

#include <limits.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <string>

#include "platform/os_error.h"

namespace vorn {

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
