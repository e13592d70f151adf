// Branch commands: placeholders until the branch commands land.
#include "server/command_handlers.h"

namespace vorn {

boost::asio::awaitable<Result<BranchListResult>> list_branches(BranchListRequest, RequestContext&) {
  co_return failure("branch listing is not available yet");
}

boost::asio::awaitable<Result<NavigationResult>> change_diff_base(BranchChangeRequest,
                                                                  RequestContext&) {
  co_return failure("diff base change is not available yet");
}

}  // namespace vorn
