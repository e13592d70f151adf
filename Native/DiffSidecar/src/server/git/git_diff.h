// Git questions that a diff session's patch and marks are built on: the merge base of a branch
// source, the untracked files of an unstaged one, and the arguments that select what each source
// diffs.
//
// The selection of each source: unstaged "--"; staged "--cached" "--"; branch with a base ref
// the merge base of HEAD and the base, then "--"; a branch without a base ref and a patch source
// have none.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <optional>
#include <string>
#include <vector>

#include "protocol/wire_types.h"
#include "server/git/git_run.h"

namespace vorn {

// The merge base of HEAD and the commit `base_ref` names (taken as a revision even when it begins
// with "-"), or nothing.
boost::asio::awaitable<std::optional<std::string>> resolve_merge_base(std::string root,
                                                                      std::string base_ref,
                                                                      GitLimits limits = {});

// The first `untracked_file_limit` untracked, not ignored file names in Git's order, as raw
// bytes exactly as `git ls-files` printed them; empty when the listing is longer than
// `listing_output_limit`; nothing when Git fails.
boost::asio::awaitable<std::optional<std::vector<std::string>>> list_untracked_files(
    std::string root, GitLimits limits = {});

// The arguments that select what a source diffs, or nothing when it has none.
boost::asio::awaitable<std::optional<std::vector<std::string>>> diff_selection_arguments(
    DiffSource source, std::string root, GitLimits limits = {});

}  // namespace vorn
