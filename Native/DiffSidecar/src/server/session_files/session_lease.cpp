// The lease test of the startup janitor: one non-blocking `flock` attempt, released at once.
#include "server/session_files/session_lease.h"

#include <fcntl.h>
#include <sys/file.h>

#include <cerrno>

#include "common/file_io.h"
#include "common/unique_fd.h"

namespace vorn {

std::string session_lease_path(std::string_view root, std::string_view token) {
  std::string name = ".session-lease-";
  name.append(token);
  name.append(".lock");
  return join_path(root, name);
}

bool is_lease_held(std::string_view root, std::string_view token) {
  // No O_CREAT: a lease file exists only while the host made one.
  UniqueFd fd(::open(session_lease_path(root, token).c_str(), O_RDWR | O_CLOEXEC));
  if (!fd) return false;
  // A direct call: the decision rests on errno, which building a message could clobber.
  if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
    ::flock(fd.get(), LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

}  // namespace vorn
