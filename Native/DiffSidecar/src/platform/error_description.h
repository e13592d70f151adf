// The system's description of an error number, as `strerror` would give it but safe to call from
// any thread.
//
// glibc's `strerror_r` (the GNU form, which g++ selects) returns a pointer that may or may not
// point into the buffer; Darwin's is the XSI form, which fills the buffer and returns a status.
#pragma once

#include <string>

namespace vorn {

// For example "No such file or directory" for ENOENT; never empty.
std::string error_description(int error_number);

}  // namespace vorn
