// The checks of the diff root before an `rpc` exchange.
//
// The root's status is read following symbolic links. The root must be a
// directory ("diff root is not a directory"), owned by the effective user ("diff root is not owned
// by the current user"), with permission bits exactly 0700 ("diff root permissions must be 0700");
// the set-user-id, set-group-id and sticky bits are not looked at. A status that cannot be read
// fails with the operating-system error text. The accepted root is then opened once as the
// diff-root object, through which every later file operation goes.
#pragma once

#include <sys/stat.h>
#include <sys/types.h>

#include <memory>
#include <string>

#include "platform/result.h"
#include "server/session_files/diff_root.h"

namespace vorn {

Result<std::shared_ptr<const DiffRoot>> check_diff_root(const std::string& root);

// The three tests, in order, on a status already read.
Status check_diff_root_status(const struct stat& status, uid_t effective_user);

}  // namespace vorn
