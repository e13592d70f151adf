// `sessionClose`: removing a session's patch, its temp-index line, its manifest entry and its
// owner file.
//
// Runs on the request's one asynchronous flow; a failure's message stays inside the process.
#pragma once

#include <boost/asio/awaitable.hpp>

#include "platform/result.h"
#include "protocol/wire_types.h"
#include "server/commands/request_context.h"

namespace vorn {

boost::asio::awaitable<Status> close_session(SessionRequest request, RequestContext& context);

}  // namespace vorn
