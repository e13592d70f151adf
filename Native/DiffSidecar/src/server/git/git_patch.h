// A diff session's patch file, written by Git.
//
// Session open calls, for a Git source (unstaged, staged or branch) and the canonical repository
// root:
//
//   Status written = co_await write_git_patch(source, repo_root, patch_file, kPatchLimit);
//
// `write_git_patch` streams `git diff --no-ext-diff --no-color --binary <selection>` into the
// temporary patch (which the caller has created empty and hands over as `file`) in large steps,
// never holding the patch in memory, and fails as soon as the patch would grow past
// `patch_limit`. For an unstaged source the diffs of the untracked files (`git diff --no-index --
// /dev/null <name>`) follow, each whole or not at all. On success the file holds the whole patch
// and `file` is closed. On failure, and when the caller abandons the operation, the running Git
// is killed; the file is never removed here: the caller, who created it, owns its clean-up. A
// source without a selection (see git_diff.h) fails.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <string>

#include "platform/result.h"
#include "protocol/wire_types.h"
#include "server/git/git_run.h"
#include "server/git/patch_file.h"

namespace vorn {

boost::asio::awaitable<Status> write_git_patch(DiffSource source, std::string root, PatchFile file,
                                        std::uint64_t patch_limit, GitLimits limits = {});

}  // namespace vorn
