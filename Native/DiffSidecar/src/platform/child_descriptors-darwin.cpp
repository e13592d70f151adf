// Darwin: no close_range; every possible descriptor is marked in turn.
#include <fcntl.h>
#include <unistd.h>

#include "platform/child_descriptors.h"

namespace vorn {

void close_inherited_descriptors_on_exec() noexcept {
  int end = ::getdtablesize();
  if (end < 0 || end > 65'536) end = 65'536;
  for (int fd = 3; fd < end; ++fd) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
}

}  // namespace vorn
