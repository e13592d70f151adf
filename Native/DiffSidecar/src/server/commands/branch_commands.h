// The branch commands: the branch picker's list of bases and the move of a branch group to a new
// base, both answered by the host tool.
//
// The executor calls the two-argument forms, which run the host tool under `kBranchListLimit` and
// `kBranchChangeLimit`. The overloads with `tool_limit` take the limit from the caller so that a
// tool that never ends can be raced against a short one in tests. A failure's message stays inside
// the process.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>

#include "platform/result.h"
#include "protocol/wire_types.h"
#include "server/commands/request_context.h"

namespace vorn {

boost::asio::awaitable<Result<BranchListResult>> list_branches(BranchListRequest request,
                                                               RequestContext& context);
boost::asio::awaitable<Result<NavigationResult>> change_diff_base(BranchChangeRequest request,
                                                                  RequestContext& context);

boost::asio::awaitable<Result<BranchListResult>> list_branches(
    BranchListRequest request, RequestContext& context,
    std::chrono::steady_clock::duration tool_limit);

boost::asio::awaitable<Result<NavigationResult>> change_diff_base(
    BranchChangeRequest request, RequestContext& context,
    std::chrono::steady_clock::duration tool_limit);

}  // namespace vorn
