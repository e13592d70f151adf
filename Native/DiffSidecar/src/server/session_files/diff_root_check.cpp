// Diff-root acceptance: one stat(2), the three tests and the opening of the root.
#include "server/session_files/diff_root_check.h"

#include <unistd.h>

#include "platform/os_error.h"

namespace vorn {

Status check_diff_root_status(const struct stat& status, uid_t effective_user) {
  if (!S_ISDIR(status.st_mode)) return failure("diff root is not a directory");
  if (status.st_uid != effective_user) return failure("diff root is not owned by the current user");
  // Only the permission bits are compared: a directory of mode 040750 masks to 0750 and fails, and
  // 040700 passes.
  if ((status.st_mode & 0777) != 0700) return failure("diff root permissions must be 0700");
  return {};
}

Result<std::shared_ptr<const DiffRoot>> check_diff_root(const std::string& root) {
  struct stat status {};
  // stat follows a symbolic link at the path, so a link to a suitable directory is judged by that
  // directory.
  if (stat(root.c_str(), &status) != 0) return os_failure();
  if (auto accepted = check_diff_root_status(status, geteuid()); !accepted) {
    return tl::unexpected(accepted.error());
  }
  // The root is opened again by its path after these tests, and `open` repeats them on the opened
  // handle.
  return DiffRoot::open(root);
}

}  // namespace vorn
