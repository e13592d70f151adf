// Session open: placeholder until the Git session opener lands.
#include "server/command_handlers.h"

namespace vorn {

boost::asio::awaitable<OpenSessionOutcome> open_session(OpenSessionRequest, RequestContext&) {
  co_return tl::unexpected(OpenFailureKind::kFailed);
}

}  // namespace vorn
