// Flushing a file to stable storage, the one call that differs between the platforms.
//
// On Darwin `fsync` only hands the data to the drive, which may keep it in its cache; only
// `F_FULLFSYNC` asks the drive to write it out. Elsewhere `fsync` is the strongest flush there is.
#pragma once

#include "common/result.h"

namespace vorn {

// Flushes the data and metadata of the open file `fd`, retrying when a signal interrupts the
// call. Failures carry the system's error text.
Status flush_to_stable_storage(int fd);

}  // namespace vorn
