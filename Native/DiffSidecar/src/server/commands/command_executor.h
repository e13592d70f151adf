// The command executor: turns one parsed request into its response.
//
//   DiffResponse response = co_await handle_command(std::move(request), &context);
//
// In order: a `version` other than 1 is answered `unsupportedVersion`; `protocolHandshake` is
// answered here with the constant handshake result; any other command without a context is
// answered `hostUnavailable`; the rest go to their handlers, `open_session` under the session-open
// limit. Handlers report failure without text; the executor alone picks the error code and
// message. The response always carries the request's `id`. It never fails: a handler that throws
// is a handler failure. Only the cancellation of the awaiting flow ends it early (with the
// cancellation's exception), which drops the running handler and so runs its clean-up.
//
// The context is borrowed for the call and never stored. Tests hand in their own handlers and a
// short session-open limit through the second overload.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <functional>
#include <utility>

#include "protocol/wire_types.h"
#include "server/commands/branch_commands.h"
#include "server/commands/request_context.h"
#include "server/commands/session_close.h"
#include "server/commands/session_open.h"

namespace vorn {

// The handlers that the executor dispatches to; the program's own by default.
struct CommandHandlers {
  std::function<boost::asio::awaitable<OpenSessionOutcome>(OpenSessionRequest, RequestContext&)>
      open_session = &vorn::open_session;
  std::function<boost::asio::awaitable<Status>(SessionRequest, RequestContext&)> close_session =
      &vorn::close_session;
  std::function<boost::asio::awaitable<Result<BranchListResult>>(BranchListRequest,
                                                                 RequestContext&)>
      list_branches = [](BranchListRequest request, RequestContext& context) {
        return vorn::list_branches(std::move(request), context);
      };
  std::function<boost::asio::awaitable<Result<NavigationResult>>(BranchChangeRequest,
                                                                 RequestContext&)>
      change_diff_base = [](BranchChangeRequest request, RequestContext& context) {
        return vorn::change_diff_base(std::move(request), context);
      };
};

// `context` is null in `handshake` mode.
boost::asio::awaitable<DiffResponse> handle_command(DiffRequest request, RequestContext* context);

boost::asio::awaitable<DiffResponse> handle_command(
    DiffRequest request, RequestContext* context, const CommandHandlers& handlers,
    std::chrono::steady_clock::duration session_open_limit);

}  // namespace vorn
