// The modification-time seam on Darwin: `fsetattrlist` with the common attribute
// ATTR_CMN_MODTIME on the open file.
#include <sys/attr.h>
#include <time.h>
#include <unistd.h>

#include "platform/file_times.h"
#include "platform/os_error.h"

namespace vorn {

struct timespec modification_time(const struct stat& status) {
  return status.st_mtimespec;
}

Status set_modification_time_to_epoch(int fd) {
  struct attrlist attributes {};
  attributes.bitmapcount = ATTR_BIT_MAP_COUNT;
  attributes.commonattr = ATTR_CMN_MODTIME;
  struct timespec modified {};  // 0 seconds, 0 nanoseconds
  if (::fsetattrlist(fd, &attributes, &modified, sizeof modified, 0) != 0) return os_failure();
  return {};
}

}  // namespace vorn
