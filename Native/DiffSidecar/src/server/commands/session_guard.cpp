// Removal of an unfinished session's files.
#include "server/commands/session_guard.h"

#include "server/session_files/owner_file.h"
#include "server/session_files/temp_patch.h"

namespace vorn {

SessionGuard::~SessionGuard() {
  if (!armed_) return;
  if (stranded_patch_name_) root_->remove(*stranded_patch_name_);
  if (patch_name_) remove_temp_patch(*root_, *patch_name_);
  remove_owner_file(*root_, id_);
}

}  // namespace vorn
