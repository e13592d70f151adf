// Walking the branch-session files of a diff root: every entry whose name begins with
// ".branch-session-" and ends with ".json", in listing order, read in batches on the blocking
// pool so that a large directory is never held whole.
//
//   bool found = co_await find_branch_session_file(root, [&](std::string name) -> awaitable<bool> {
//     ... co_return whether this file is the one ...
//   });
//
// The answer is yes at the first file for which `visit` answers yes; no when the listing cannot
// be opened, ends, or breaks off part-way (even if a later entry would have answered yes).
#pragma once

#include <boost/asio/awaitable.hpp>
#include <functional>
#include <memory>
#include <string>

#include "server/session_files/diff_root.h"

namespace vorn {

boost::asio::awaitable<bool> find_branch_session_file(
    std::shared_ptr<const DiffRoot> root,
    std::function<boost::asio::awaitable<bool>(std::string name)> visit);

}  // namespace vorn
