// Error descriptions on Linux: the GNU `strerror_r`, which may return a static string instead of
// filling the buffer.
#include <cstring>

#include "platform/error_description.h"

namespace vorn {

std::string error_description(int error_number) {
  char buffer[256];
  return strerror_r(error_number, buffer, sizeof buffer);
}

}  // namespace vorn
