// The modification-time seam on Linux: `futimens` on the open file.
#include <sys/stat.h>

#include "platform/file_times.h"
#include "platform/os_error.h"

namespace vorn {

struct timespec modification_time(const struct stat& status) {
  return status.st_mtim;
}

Status set_modification_time_to_epoch(int fd) {
  // The access time stays; only the modification time matters to the janitor.
  const struct timespec times[2] = {{.tv_sec = 0, .tv_nsec = UTIME_OMIT},
                                    {.tv_sec = 0, .tv_nsec = 0}};
  if (::futimens(fd, times) != 0) return os_failure();
  return {};
}

}  // namespace vorn
