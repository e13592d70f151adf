// Flushing to stable storage on Darwin: `fcntl` with `F_FULLFSYNC`, which also empties the
// drive's write cache.
#include <fcntl.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/stable_storage.h"

namespace vorn {

Status flush_to_stable_storage(int fd) {
  report_stable_storage_flush(fd);
  while (::fcntl(fd, F_FULLFSYNC) == -1) {
    if (errno != EINTR) return os_failure();
  }
  return {};
}

}  // namespace vorn
