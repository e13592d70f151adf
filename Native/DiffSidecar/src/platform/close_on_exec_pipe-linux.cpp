// Close-on-exec pipes on Linux: `pipe2` sets the flag atomically.
#include <fcntl.h>
#include <unistd.h>

#include "platform/close_on_exec_pipe.h"
#include "platform/os_error.h"

namespace vorn {

Status make_close_on_exec_pipe(int (&fds)[2]) {
  if (::pipe2(fds, O_CLOEXEC) != 0) return os_failure();
  return {};
}

}  // namespace vorn
