// A diff session's patch file, written by Git.
//
// Session open calls, for a Git source (unstaged, staged or branch) and the canonical repository
// root:
//
//   Status written =
//       co_await write_git_patch(source, repo_root, diff_root, temp_patch_name, kPatchLimit);
//
// `write_git_patch` streams `git diff --no-ext-diff --no-color --binary <selection>` into the
// temporary patch (which the caller has created empty) in large steps, never holding the patch in
// memory, and fails as soon as the patch would grow past `patch_limit`. For an unstaged source
// the diffs of the untracked files (`git diff --no-index -- /dev/null <name>`) follow, each whole
// or not at all. On failure after the file was opened, the file has been removed; on success it
// holds the whole patch. If the caller abandons the operation, the running Git is killed and the
// file is closed; removing it is then the caller's duty. A source without a selection (see
// git_diff.h) fails.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <memory>
#include <string>

#include "platform/result.h"
#include "protocol/wire_types.h"
#include "server/git/git_run.h"
#include "server/session_files/diff_root.h"

namespace vorn {

boost::asio::awaitable<Status> write_git_patch(DiffSource source, std::string root,
                                               std::shared_ptr<const DiffRoot> diff_root,
                                               std::string temp_patch_name,
                                               std::uint64_t patch_limit, GitLimits limits = {});

}  // namespace vorn
