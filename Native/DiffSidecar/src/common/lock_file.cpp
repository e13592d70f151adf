// Opening and locking lock files.
#include "common/lock_file.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>

#include "common/file_io.h"
#include "platform/os_error.h"

namespace vorn {

Result<UniqueFd> open_lock_file(int dir_fd, const std::string& name) {
  // O_NONBLOCK: opening a FIFO or a device must not wait; `flock` does not heed the flag.
  UniqueFd fd(
      ::openat(dir_fd, name.c_str(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0666));
  if (!fd) return os_failure();
  struct stat status {};
  if (auto regular = check_regular_file(fd.get(), status); !regular) {
    return tl::unexpected(regular.error());
  }
  return fd;
}

Status lock_exclusive(int fd) {
  // The SIGTERM listener's handler is installed without SA_RESTART, so a signal ends a waiting
  // `flock` with EINTR. A lock wait is never cut short: the request's cancellation is seen once
  // the blocking call it is part of has finished.
  while (::flock(fd, LOCK_EX) < 0) {
    if (errno != EINTR) return os_failure();
  }
  return {};
}

}  // namespace vorn
