// A session's patch file and its line in the temp index, changed together under the index lock.
//
// Session open reserves the session (an empty `.diff-session-<id>.patch.tmp`, listed), lets Git
// fill the temporary patch through the descriptor the reservation created, then promotes it to
// `diff-session-<id>.patch` (file renamed, checked to be that very file, and line changed in one
// holding of the lock). The temporary is never opened again by its name, so whatever a neighbour
// puts at that name is neither written to nor published. Abandoning or closing a session uses
// `remove_temp_patch` or `unregister_temp_patch`; the startup janitor re-lists surviving patches
// with `register_session_patch`.
//
// Every operation is a plain blocking call that waits for the index lock as long as it takes,
// holds it until its last file step and releases it on every path. Only the file name of a patch
// path counts: the file is that name in the diff root, reached through the root's handle. Failures
// carry a message: one of the texts below, or the system's error text when opening or locking the
// lock file, or creating, renaming or rewriting a file.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "platform/result.h"
#include "server/session_files/diff_root.h"

namespace vorn {

// Creates the empty patch file `temp_patch_path` (create-new), appends its name to the index and
// gives the descriptor it created, open for writing: the only way to the file's contents. Fails
// with "invalid temp name" (no file name, not UTF-8 or no session id), or "session id already
// reserved" (index full, or an entry of the same id text in either form). Nothing stays behind
// on failure: the patch file is removed when the index rewrite fails.
Result<UniqueFd> reserve_temp_patch(const DiffRoot& root, const std::string& temp_patch_path);

// Renames the listed temporary patch to `final_patch_path`, checks that the final name is the
// file open as `held` (the reservation's descriptor: a regular file, same device and inode, one
// link) and puts the final name in place of its entry. Fails with "invalid temp name", "invalid
// final name", "invalid owned patch name" (either name is no session patch name) or "temp
// ownership missing" (not listed; nothing moved). A failed check ("not the file written") or
// index rewrite after the rename leaves whatever was renamed under the final name and the entry
// under the temporary name; the caller's clean-up removes them.
Status promote_temp_patch(const DiffRoot& root, const std::string& temp_patch_path,
                          const std::string& final_patch_path, int held);

// Makes `name` the one entry of session `id` (either form). A session that is listed already keeps
// the place of its first entry, which becomes `name` unless `name` is a temporary name and the
// entry a final one (the session was promoted since its temporary patch was seen); its other
// entries go. A session that is not listed is appended; that fails with "temp index full" when
// 4096 entries are listed, and the index is then not rewritten.
Status register_session_patch(const DiffRoot& root, std::string_view id, std::string_view name);

struct SessionRegistration {
  std::string id;
  std::string name;
};

// `register_session_patch` for each registration in turn, all in one holding of the index lock
// and one rewrite, so that re-registering thousands of sessions costs one index rewrite rather
// than one each. A registration that finds no room is skipped and leaves the index as it was;
// `failed` counts them. The index is rewritten only when at least one registration took effect.
Status register_session_patches(const DiffRoot& root,
                                const std::vector<SessionRegistration>& registrations,
                                std::size_t* failed = nullptr);

// Drops every entry equal to the file name of `patch_path` and rewrites the index, also when
// nothing was dropped. Fails with "invalid temp name" (no file name or not UTF-8).
Status unregister_temp_patch(const DiffRoot& root, const std::string& patch_path);

// Removes the patch file (a link at its name is removed itself); once it is gone (or was
// missing), its entries as well. Errors ignored.
void remove_temp_patch(const DiffRoot& root, const std::string& patch_path);

}  // namespace vorn
