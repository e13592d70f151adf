// Linux: one close_range call marks them all; older kernels get the descriptor loop.
#include <fcntl.h>
#include <linux/close_range.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "platform/child_descriptors.h"

namespace vorn {

void close_inherited_descriptors_on_exec() noexcept {
  if (::syscall(SYS_close_range, 3u, ~0u, CLOSE_RANGE_CLOEXEC) == 0) return;
  struct rlimit limit;
  rlim_t end = ::getrlimit(RLIMIT_NOFILE, &limit) == 0 ? limit.rlim_cur : 1024;
  if (end == RLIM_INFINITY || end > 65'536) end = 65'536;
  for (int fd = 3; fd < static_cast<int>(end); ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace vorn
