// The changed paths of a diff session that Git's attributes mark as generated.
//
//   std::vector<std::string> generated = co_await find_generated_paths(source, root);
//
// Lists the changed (and, for an unstaged source, untracked) paths that Git's attributes mark as
// generated (`linguist-generated` true or set, or `diff` unset), in the order Git reports them,
// each once, as UTF-8 text. It never fails: any trouble, and a source without a selection (see
// git_diff.h), gives an empty list.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "protocol/wire_types.h"
#include "server/git/git_run.h"

namespace vorn {

boost::asio::awaitable<std::vector<std::string>> find_generated_paths(DiffSource source,
                                                                      std::string root,
                                                                      GitLimits limits = {});

}  // namespace vorn
