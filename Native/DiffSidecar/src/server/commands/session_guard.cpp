// Removal of an unfinished session's files.
#include "server/commands/session_guard.h"

#include <unistd.h>

#include "server/session_files/temp_patch.h"

namespace vorn {

SessionGuard::~SessionGuard() {
  if (!armed_) return;
  if (stranded_patch_path_) ::unlink(stranded_patch_path_->c_str());
  remove_temp_patch(root_, patch_path_);
  ::unlink(owner_path_.c_str());
}

}  // namespace vorn
