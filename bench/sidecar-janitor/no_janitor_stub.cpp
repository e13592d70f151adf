// A sweep that does nothing, linked in place of the janitor to time an `rpc` start without it.
#include "server/janitor/janitor.h"

namespace vorn {

Status sweep_stale_sessions(std::shared_ptr<const DiffRoot>, std::chrono::seconds,
                            std::chrono::seconds, std::size_t) {
  return {};
}

}  // namespace vorn
