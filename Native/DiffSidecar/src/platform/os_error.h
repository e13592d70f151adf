// Operating-system failures as text: the system's description of the error number followed by
// " (os error N)", for example "No such file or directory (os error 2)".
#pragma once

#include <string>

#include "platform/result.h"

namespace vorn {

std::string os_error_text(int error_number);

// A failure carrying the text of `errno` as it is now.
tl::unexpected<std::string> os_failure();

}  // namespace vorn
