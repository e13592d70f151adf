// Git diff generation for a diff session: the patch file and the generated-file marks.
//
// Session open calls, for a Git source (unstaged, staged or branch) and the canonical repository
// root:
//
//   Status written = co_await write_git_patch(source, root, temp_patch_path, kPatchLimit);
//   std::vector<std::string> generated = co_await find_generated_paths(source, root);
//
// `write_git_patch` streams `git diff --no-ext-diff --no-color --binary <selection>` into the
// temporary patch (which the caller has created empty) in chunks, never holding the patch in
// memory, and fails as soon as the patch would grow past `patch_limit`. For an unstaged source
// the diffs of the untracked files (`git diff --no-index -- /dev/null <name>`) follow, each whole
// or not at all. On failure after the file was opened, the file has been removed; on success it
// holds the whole patch. If the caller abandons the operation, the running Git is killed and the
// file is closed; removing it is then the caller's duty.
//
// `find_generated_paths` lists the changed (and, for an unstaged source, untracked) paths that
// Git's attributes mark as generated (`linguist-generated` true or set, or `diff` unset), in the
// order Git reports them, each once, as UTF-8 text. It never fails: any trouble gives an empty
// list.
//
// The selection of each source: unstaged "--"; staged "--cached" "--"; branch with a base ref
// the merge base of HEAD and the base, then "--"; a branch without a base ref and a patch source
// have none (the patch fails, the generated list is empty).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/result.h"
#include "protocol/wire_types.h"
#include "server/git_run.h"

namespace vorn {

// The merge base of HEAD and the commit `base_ref` names (taken as a revision even when it begins
// with "-"), or nothing.
asio::awaitable<std::optional<std::string>> resolve_merge_base(std::string root,
                                                               std::string base_ref,
                                                               GitLimits limits = {});

// The first `untracked_file_limit` untracked, not ignored file names in Git's order, as raw
// bytes exactly as `git ls-files` printed them; empty when the listing is longer than
// `listing_output_limit`; nothing when Git fails.
asio::awaitable<std::optional<std::vector<std::string>>> list_untracked_files(
    std::string root, GitLimits limits = {});

asio::awaitable<Status> write_git_patch(DiffSource source, std::string root,
                                        std::string temp_patch_path, std::uint64_t patch_limit,
                                        GitLimits limits = {});

asio::awaitable<std::vector<std::string>> find_generated_paths(DiffSource source, std::string root,
                                                               GitLimits limits = {});

// The arguments that select what a source diffs, or nothing when it has none.
asio::awaitable<std::optional<std::vector<std::string>>> diff_selection_arguments(
    DiffSource source, std::string root, GitLimits limits = {});

}  // namespace vorn
