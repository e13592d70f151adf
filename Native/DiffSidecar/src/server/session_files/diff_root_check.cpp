// Diff-root acceptance: one stat(2), the three tests and the opening of the root, in one trip to
// the blocking pool.
#include "server/session_files/diff_root_check.h"

#include <unistd.h>

#include "common/blocking_pool.h"
#include "platform/os_error.h"

namespace vorn {

namespace asio = boost::asio;

Status check_diff_root_status(const struct stat& status, uid_t effective_user) {
  if (!S_ISDIR(status.st_mode)) return failure("diff root is not a directory");
  if (status.st_uid != effective_user) return failure("diff root is not owned by the current user");
  if ((status.st_mode & 0777) != 0700) return failure("diff root permissions must be 0700");
  return {};
}

asio::awaitable<Result<std::shared_ptr<const DiffRoot>>> check_diff_root(std::string root) {
  auto accept = [root = std::move(root)]() -> Result<std::shared_ptr<const DiffRoot>> {
    struct stat status {};
    if (stat(root.c_str(), &status) != 0) return os_failure();
    if (auto accepted = check_diff_root_status(status, geteuid()); !accepted) {
      return tl::unexpected(accepted.error());
    }
    return DiffRoot::open(root);
  };
  co_return co_await on_blocking_pool(std::move(accept));
}

}  // namespace vorn
