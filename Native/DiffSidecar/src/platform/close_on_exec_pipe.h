// A pipe whose two ends are close-on-exec, the way every descriptor of the sidecar is made.
//
// Linux creates it so in one call (`pipe2` with O_CLOEXEC). Darwin has no `pipe2`: the ends get
// the flag with `fcntl` right after `pipe`; a child forked by another thread in between could
// inherit them, which is why a starting child also marks every descriptor above standard error
// close-on-exec itself (child_descriptors.h).
#pragma once

#include "platform/result.h"

namespace vorn {

// On success `fds[0]` is the read end and `fds[1]` the write end, both owned by the caller.
// Nothing stays open on failure; the failure carries the system's error text.
Status make_close_on_exec_pipe(int (&fds)[2]);

}  // namespace vorn
