// Turns error numbers into the sidecar's operating-system error text.
#include "platform/os_error.h"

#include <cerrno>

#include "platform/error_description.h"

namespace vorn {

std::string os_error_text(int error_number) {
  return error_description(error_number) + " (os error " + std::to_string(error_number) + ")";
}

tl::unexpected<std::string> os_failure() { return failure(os_error_text(errno)); }

}  // namespace vorn
