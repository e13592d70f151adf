// Random bytes from the operating system's entropy source, for session ids.
//
// Linux asks `getrandom`, Darwin `getentropy`; both block only until the system's generator has
// been seeded once after boot. Failures carry the system's error text.
#pragma once

#include <cstddef>

#include "platform/result.h"

namespace vorn {

// Fills all `size` bytes at `buffer`, retrying when a signal interrupts the call.
Status fill_with_entropy(void* buffer, std::size_t size);

}  // namespace vorn
