// Version check, handshake, context check, dispatch and the mapping of handler outcomes to the
// error codes and messages that the host sees.
#include "server/commands/command_executor.h"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <optional>
#include <utility>

#include "common/time_limits.h"
#include "protocol/response_writer.h"

namespace vorn {
namespace {

namespace asio = boost::asio;

// The same text answers an unauthorized open and every failed close, so the host cannot tell a
// close that threw from one the token did not authorize.
constexpr const char* kNotAllowedMessage = "Diff session is not authorized";

// Builds the success form of a response: the result is set and the last member is left empty.
DiffResponse result_reply(std::string id, DiffResult result) {
  return DiffResponse{std::move(id), std::move(result), std::nullopt};
}

// True once any cancellation type has been signalled on the calling coroutine's own cancellation
// state. This is how a handler's exception is told apart from one caused by the flow being
// cancelled.
asio::awaitable<bool> flow_cancelled() {
  asio::cancellation_state state = co_await asio::this_coro::cancellation_state;
  co_return state.cancelled() != asio::cancellation_type::none;
}

// Runs a handler; an exception that is not the flow's own cancellation counts as its failure.
template <typename T>
asio::awaitable<std::optional<T>> run_handler(asio::awaitable<T> work) {
  // The exception is kept and judged after the catch block, because `co_await` may not appear
  // inside a handler.
  std::exception_ptr thrown;
  try {
    co_return co_await std::move(work);
  } catch (...) {
    thrown = std::current_exception();
  }
  // A cancelled flow gets the exception back, so `handle_command` ends with it. Any other
  // exception becomes an empty optional, which the callers map to their own error code.
  if (co_await flow_cancelled()) std::rethrow_exception(thrown);
  co_return std::nullopt;
}

// The default branch covers `kFailed` and any other kind.
DiffResponse open_failure_reply(std::string id, OpenFailureKind kind) {
  switch (kind) {
    case OpenFailureKind::kNotAllowed:
      return error_reply(std::move(id), "notAllowed", kNotAllowedMessage);
    case OpenFailureKind::kEmptyDiff:
      return error_reply(std::move(id), "emptyDiff", "No changes to diff");
    default:
      return error_reply(std::move(id), "sessionOpenFailed", "Could not generate the diff");
  }
}

// `open_session` raced against its deadline. An `open_session` that has delivered its outcome
// is answered with it even when the deadline passed in the same turn; one that is still running
// when the deadline passes is dropped, which runs its own clean-up and kills its child.
asio::awaitable<DiffResponse> open_under_limit(std::string id, OpenSessionRequest request,
                                               RequestContext& context,
                                               const CommandHandlers& handlers,
                                               std::chrono::steady_clock::duration limit) {
  auto executor = co_await asio::this_coro::executor;
  // The timer starts here, so the limit counts from the moment the race begins.
  asio::steady_timer deadline(executor, limit);
  // `wait_for_one` completes the group once either operation finishes. `order` and the timer's
  // error are ignored, because only what the open delivered is inspected below.
  auto [order, thrown, outcome, deadline_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, handlers.open_session(std::move(request), context),
                         asio::deferred),
          deadline.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)order;
  (void)deadline_error;
  // `thrown` holds any exception the open ended with. It is rethrown only when the outer flow
  // itself was cancelled; otherwise it becomes `sessionOpenFailed`.
  if (thrown) {
    if (co_await flow_cancelled()) std::rethrow_exception(thrown);
    co_return open_failure_reply(std::move(id), OpenFailureKind::kFailed);
  }
  // A reported failure kind picks its code through `open_failure_reply`, for example `kEmptyDiff`
  // gives `emptyDiff`.
  if (!outcome) co_return open_failure_reply(std::move(id), outcome.error());
  co_return result_reply(std::move(id), std::move(*outcome));
}

}  // namespace

asio::awaitable<DiffResponse> handle_command(DiffRequest request, RequestContext* context) {
  // Built once, on the first call, and shared by every later call.
  static const CommandHandlers kHandlers;
  co_return co_await handle_command(std::move(request), context, kHandlers, kSessionOpenLimit);
}

asio::awaitable<DiffResponse> handle_command(
    DiffRequest request, RequestContext* context, const CommandHandlers& handlers,
    std::chrono::steady_clock::duration session_open_limit) {
  std::string id = std::move(request.id);
  // The version is checked before anything else, so even a handshake with version 2 is answered
  // `unsupportedVersion`.
  if (request.version != 1) {
    co_return error_reply(std::move(id), "unsupportedVersion", "Unsupported protocol version");
  }
  // The handshake needs no context, which is why it comes before the null check.
  if (std::holds_alternative<ProtocolHandshake>(request.command)) {
    co_return result_reply(std::move(id), HandshakeResult{});
  }
  if (context == nullptr)
    co_return error_reply(std::move(id), "hostUnavailable", "Host unavailable");

  if (auto* open = std::get_if<OpenSessionRequest>(&request.command)) {
    co_return co_await open_under_limit(std::move(id), std::move(*open), *context, handlers,
                                        session_open_limit);
  }
  if (auto* close = std::get_if<SessionRequest>(&request.command)) {
    std::optional<Status> closed =
        co_await run_handler(handlers.close_session(std::move(*close), *context));
    // Both a thrown close (empty optional) and a failed `Status` lead to the `notAllowed` reply.
    if (closed && *closed) co_return result_reply(std::move(id), SessionClosedResult{});
    co_return error_reply(std::move(id), "notAllowed", kNotAllowedMessage);
  }
  if (auto* list = std::get_if<BranchListRequest>(&request.command)) {
    std::optional<Result<BranchListResult>> branches =
        co_await run_handler(handlers.list_branches(std::move(*list), *context));
    // `**branches` unwraps the optional and then the `Result`.
    if (branches && *branches) co_return result_reply(std::move(id), std::move(**branches));
    co_return error_reply(std::move(id), "branchListFailed", "Could not load branches");
  }
  // The branch change is the only case left once the other commands have returned. `std::get`
  // throws if the command holds any other alternative.
  auto& change = std::get<BranchChangeRequest>(request.command);
  std::optional<Result<NavigationResult>> navigation =
      co_await run_handler(handlers.change_diff_base(std::move(change), *context));
  if (navigation && *navigation) co_return result_reply(std::move(id), std::move(**navigation));
  co_return error_reply(std::move(id), "branchChangeFailed", "Could not change diff base");
}

}  // namespace vorn
