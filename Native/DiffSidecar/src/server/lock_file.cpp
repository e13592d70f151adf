// Opening and locking lock files.
#include "server/lock_file.h"

#include <fcntl.h>

#include "common/os_error.h"

namespace vorn {

// Creates the file when missing (mode 0666, less the umask) and opens it read-write, closed on
// exec.
Result<UniqueFd> open_lock_file(const std::string& path) {
  UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC, 0666));
  if (!fd) return os_failure();
  return fd;
}

// Any flock failure, including EWOULDBLOCK when `operation` holds LOCK_NB, returns the OS error.
Status flock_fd(int fd, int operation) {
  if (::flock(fd, operation) < 0) return os_failure();
  return {};
}

// Waits until the lock is held.
Status lock_exclusive(int fd) { return flock_fd(fd, LOCK_EX); }

}  // namespace vorn
