// Session close: placeholder until the session closer lands.
#include "server/command_handlers.h"

namespace vorn {

boost::asio::awaitable<Status> close_session(SessionRequest, RequestContext&) {
  co_return failure("session close is not available yet");
}

}  // namespace vorn
