// Error descriptions on Darwin: the XSI `strerror_r`, which fills the buffer and returns 0, or an
// error number (EINVAL for an unknown error, ERANGE when the text was cut). Darwin writes
// "Unknown error: N" into the buffer for an unknown number; whatever text it wrote is used.
#include <string.h>

#include "platform/error_description.h"

namespace vorn {

std::string error_description(int error_number) {
  char buffer[256] = {};
  (void)::strerror_r(error_number, buffer, sizeof buffer);
  if (buffer[0] == '\0') return "Unknown error: " + std::to_string(error_number);
  return buffer;
}

}  // namespace vorn
