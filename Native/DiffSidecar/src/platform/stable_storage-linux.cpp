// Flushing to stable storage on Linux: `fsync`.
#include <unistd.h>

#include <cerrno>

#include "platform/os_error.h"
#include "platform/stable_storage.h"

namespace vorn {

Status flush_to_stable_storage(int fd) {
  report_stable_storage_flush(fd);
  while (::fsync(fd) != 0) {
    if (errno != EINTR) return os_failure();
  }
  return {};
}

}  // namespace vorn
