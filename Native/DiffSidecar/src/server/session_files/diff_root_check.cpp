// Diff-root acceptance: one stat(2) on the pool, then the three tests on the main flow.
#include "server/session_files/diff_root.h"

#include <unistd.h>

#include "common/blocking_pool.h"
#include "common/os_error.h"

namespace vorn {

Status check_diff_root_status(const struct stat& status, uid_t effective_user) {
  if (!S_ISDIR(status.st_mode)) return failure("diff root is not a directory");
  if (status.st_uid != effective_user) return failure("diff root is not owned by the current user");
  if ((status.st_mode & 0777) != 0700) return failure("diff root permissions must be 0700");
  return {};
}

asio::awaitable<Status> check_diff_root(std::string root) {
  // Named, not a temporary inside co_await: g++ 12 would destroy its captures twice.
  auto read_status = [root = std::move(root)]() -> Result<struct stat> {
    struct stat status {};
    if (stat(root.c_str(), &status) != 0) return os_failure();
    return status;
  };
  Result<struct stat> status = co_await on_blocking_pool(std::move(read_status));
  if (!status) co_return failure(std::move(status).error());
  co_return check_diff_root_status(*status, geteuid());
}

}  // namespace vorn
