// Turns error numbers into the sidecar's operating-system error text.
#include "common/os_error.h"

#include <cerrno>
#include <cstring>

namespace vorn {

std::string os_error_text(int error_number) {
  char buffer[256];
  // The GNU strerror_r may return a static string instead of filling the buffer.
  const char* description = strerror_r(error_number, buffer, sizeof buffer);
  return std::string(description) + " (os error " + std::to_string(error_number) + ")";
}

tl::unexpected<std::string> os_failure() { return failure(os_error_text(errno)); }

}  // namespace vorn
