// The four command handlers that the executor dispatches to.
//
// Each runs on the request's one asynchronous flow with the command's parameters and the
// per-request context, and reports failure without any text the host could see: `open_session`
// with a failure kind, the others with a failure whose message stays inside the process.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>

#include "common/result.h"
#include "protocol/wire_types.h"
#include "server/request_context.h"

namespace vorn {

// Failure kinds of `open_session`: the executor answers notAllowed, emptyDiff or
// sessionOpenFailed.
enum class OpenFailureKind : std::uint8_t { kNotAllowed = 0, kEmptyDiff = 1, kFailed = 2 };

using OpenSessionOutcome = tl::expected<SessionOpenedResult, OpenFailureKind>;

boost::asio::awaitable<OpenSessionOutcome> open_session(OpenSessionRequest request,
                                                        RequestContext& context);
boost::asio::awaitable<Status> close_session(SessionRequest request, RequestContext& context);
boost::asio::awaitable<Result<BranchListResult>> list_branches(BranchListRequest request,
                                                               RequestContext& context);
boost::asio::awaitable<Result<NavigationResult>> change_diff_base(BranchChangeRequest request,
                                                                  RequestContext& context);

}  // namespace vorn
