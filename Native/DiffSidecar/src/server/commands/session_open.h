// `sessionOpen`: opening a diff session on a patch or on a repository's changes.
//
// Runs on the request's one asynchronous flow with the command's parameters and the per-request
// context, and reports failure as a kind that the executor turns into its error code; no text of
// an inner failure reaches the host.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstdint>

#include "platform/result.h"
#include "protocol/wire_types.h"
#include "server/commands/request_context.h"

namespace vorn {

// Failure kinds of `open_session`: the executor answers notAllowed, emptyDiff or
// sessionOpenFailed.
enum class OpenFailureKind : std::uint8_t { kNotAllowed = 0, kEmptyDiff = 1, kFailed = 2 };

using OpenSessionOutcome = tl::expected<SessionOpenedResult, OpenFailureKind>;

boost::asio::awaitable<OpenSessionOutcome> open_session(OpenSessionRequest request,
                                                        RequestContext& context);

}  // namespace vorn
