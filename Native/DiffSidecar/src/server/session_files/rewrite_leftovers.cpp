// Removing what killed rewrites left behind, each kind under the lock its rewrite holds.
#include "server/session_files/rewrite_leftovers.h"

#include <dirent.h>
#include <sys/file.h>

#include <optional>
#include <string>
#include <string_view>

#include "server/session_files/diff_root_names.h"

namespace vorn {
namespace {

// Removes a manifest rewrite's temporary when its manifest's lock is free.
void remove_unless_rewriting(const DiffRoot& root, std::string_view token, const char* name) {
  std::optional<UniqueFd> lock = root.open_existing_lock_file(manifest_lock_name(token));
  if (!lock || ::flock(lock->get(), LOCK_EX | LOCK_NB) != 0) return;
  root.remove(name);
  // Closing the descriptor releases the lock.
}

}  // namespace

void remove_rewrite_leftovers(const DiffRoot& root) {
  DirectoryHandle dir = root.list();
  if (!dir) return;
  while (const dirent* entry = ::readdir(dir.get())) {
    std::string_view name = entry->d_name;
    if (is_temp_index_temporary_name(name)) {
      root.remove(entry->d_name);
    } else if (std::optional<std::string_view> token = token_from_manifest_temporary_name(name)) {
      remove_unless_rewriting(root, *token, entry->d_name);
    }
  }
}

}  // namespace vorn
