// The branch commands with the host tool's time limit as a parameter.
//
// The executor calls `list_branches` and `change_diff_base` (command_handlers.h), which run the
// host tool under `kBranchListLimit` and `kBranchChangeLimit`. These overloads take the limit from
// the caller so that a tool that never ends can be raced against a short one in tests.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "common/result.h"
#include "protocol/wire_types.h"
#include "server/request_context.h"

namespace vorn {

boost::asio::awaitable<Result<BranchListResult>> list_branches(
    BranchListRequest request, RequestContext& context,
    std::chrono::steady_clock::duration tool_limit);

boost::asio::awaitable<Result<NavigationResult>> change_diff_base(
    BranchChangeRequest request, RequestContext& context,
    std::chrono::steady_clock::duration tool_limit);

}  // namespace vorn
