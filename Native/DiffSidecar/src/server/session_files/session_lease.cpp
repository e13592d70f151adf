// The lease test of the startup janitor: one non-blocking `flock` attempt, released at once.
#include "server/session_files/session_lease.h"

#include <sys/file.h>

#include <cerrno>

#include "server/session_files/diff_root_names.h"

namespace vorn {

bool is_lease_held(const DiffRoot& root, std::string_view token) {
  // Not created: a lease file exists only while the host made one.
  std::optional<UniqueFd> fd = root.open_existing_lock_file(session_lease_name(token));
  if (!fd) return false;
  // A direct call: the decision rests on errno, which building a message could clobber.
  if (::flock(fd->get(), LOCK_EX | LOCK_NB) == 0) {
    ::flock(fd->get(), LOCK_UN);
    return false;
  }
  return errno == EWOULDBLOCK;
}

}  // namespace vorn
