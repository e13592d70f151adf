// Close-on-exec pipes on Darwin: `pipe`, then FD_CLOEXEC on each end with `fcntl`.
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "platform/close_on_exec_pipe.h"
#include "platform/os_error.h"

namespace vorn {

Status make_close_on_exec_pipe(int (&fds)[2]) {
  int made[2];
  if (::pipe(made) != 0) return os_failure();
  for (int fd : made) {
    if (::fcntl(fd, F_SETFD, FD_CLOEXEC) != 0) {
      int error = errno;  // the clean-up below may change errno
      ::close(made[0]);
      ::close(made[1]);
      errno = error;
      return os_failure();
    }
  }
  fds[0] = made[0];
  fds[1] = made[1];
  return {};
}

}  // namespace vorn
