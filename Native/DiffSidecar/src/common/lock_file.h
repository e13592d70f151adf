// Lock files: the stable side files under whose exclusive advisory lock a shared file of the
// diff root (the temp index, a manifest) is read and rewritten.
//
//   Result<UniqueFd> lock = open_lock_file(root_fd, ".diff-session-temp-index.lock");
//   if (!lock || !lock_exclusive(lock->get())) ...;   // waits as long as it takes
//   ... read, change, replace the shared file ...
//   // the lock is released when `lock` is destroyed (its descriptor closed), on every path
//
// A lock file is opened for reading and writing, created with mode 0666 (before the umask) when
// missing, never truncated, written or removed. It is named relative to an open directory and must
// be a regular file: a symbolic link (followed nowhere, not even to create its target), a FIFO, a
// socket, a device or a directory at that name is a lock that cannot be taken. Descriptors are
// close-on-exec, so a child such as Git never inherits a lock.
#pragma once

#include <sys/file.h>

#include <string>

#include "common/unique_fd.h"
#include "platform/result.h"

namespace vorn {

Result<UniqueFd> open_lock_file(int dir_fd, const std::string& name);

// `flock` with LOCK_EX, waiting as long as it takes; a wait interrupted by a signal goes on.
Status lock_exclusive(int fd);

}  // namespace vorn
