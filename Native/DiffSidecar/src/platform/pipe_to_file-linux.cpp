// Pipe to file on Linux: `F_SETPIPE_SZ` for the buffer, `splice` with SPLICE_F_NONBLOCK for the
// move, so that the call returns at once when the pipe is empty whatever the pipe's own flags.
#include <fcntl.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/pipe_to_file.h"

namespace vorn {
namespace {

constexpr std::size_t kSmallestPipeBuffer = 65'536;

}  // namespace

void enlarge_pipe_buffer(int fd, std::size_t bytes) noexcept {
  for (; bytes > kSmallestPipeBuffer; bytes /= 2) {
    if (::fcntl(fd, F_SETPIPE_SZ, static_cast<int>(bytes)) >= 0) return;
    if (errno != EPERM && errno != EBUSY) return;  // over the caps: try a smaller buffer
  }
}

Result<PipeMove> move_pipe_to_file(int pipe_fd, int file_fd, std::size_t most) {
  for (;;) {
    ssize_t count =
        ::splice(pipe_fd, nullptr, file_fd, nullptr, most, SPLICE_F_MOVE | SPLICE_F_NONBLOCK);
    if (count > 0) return PipeMove{PipeMoveOutcome::kMoved, static_cast<std::size_t>(count)};
    if (count == 0) return PipeMove{PipeMoveOutcome::kEndOfInput, 0};
    switch (errno) {
      case EINTR:
        continue;
      case EAGAIN:
        return PipeMove{PipeMoveOutcome::kEmpty, 0};
      case EINVAL:  // the file's file system cannot splice, or the file appends
      case ENOSYS:
        return PipeMove{PipeMoveOutcome::kUnsupported, 0};
      default:
        return os_failure();
    }
  }
}

}  // namespace vorn
