// File modification times: reading one out of a status, and setting one.
//
// Linux names the status member `st_mtim`, Darwin `st_mtimespec`; `modification_time` hides that.
//
// A session patch that cannot be removed is aged instead: its modification time goes back to the
// Unix epoch so that the startup janitor of a later process judges it stale and removes it.
//
//   UniqueFd fd(::open(path, O_WRONLY | O_CLOEXEC));
//   if (fd) set_modification_time_to_epoch(fd.get());
//
// Darwin sets it with `fsetattrlist` (ATTR_CMN_MODTIME), Linux with `futimens`; the access time
// is left as it is on Linux. Failures carry the operating-system text.
#pragma once

#include <sys/stat.h>
#include <time.h>

#include "platform/result.h"

namespace vorn {

// The modification time of a status read with stat, lstat or fstat.
struct timespec modification_time(const struct stat& status);

// Sets the modification time of the open file `fd` to 1970-01-01 00:00:00 UTC (0 s, 0 ns).
Status set_modification_time_to_epoch(int fd);

}  // namespace vorn
