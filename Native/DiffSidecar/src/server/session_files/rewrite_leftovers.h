// The temporaries that rewrites of processes killed half-way leave in the diff root.
//
// A rewrite of the temp index or of a manifest writes its temporary and renames it over the file
// while it holds that file's lock, so a temporary that is there while the lock is held by
// someone else than its writer belongs to a process that died during its rewrite. Nothing else
// ever removes one, so the startup janitor does, under the temp-index lock:
//
//   Result<UniqueFd> lock = lock_temp_index(root);
//   remove_rewrite_leftovers(root);
//
// Every `.diff-session-temp-index-<uuid>.tmp` goes. A `.manifest-<token>-<uuid>.tmp` goes only
// under its manifest's lock, taken without waiting: one whose manifest is being rewritten now, or
// that has no lock file (no sidecar wrote it), stays. A directory at such a name stays too.
// Failures are passed over: a later start tries again.
#pragma once

#include "server/session_files/diff_root.h"

namespace vorn {

void remove_rewrite_leftovers(const DiffRoot& root);

}  // namespace vorn
