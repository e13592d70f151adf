// Blocking reads and writes of the standard streams, the calls that the exchange runs on the
// blocking pool.
//
// Both retry after EINTR, and after EAGAIN they wait with poll() for the descriptor to become
// ready: the flags of a standard stream belong to an open file description that other processes
// may share and may have made non-blocking. A failure is the operating-system error text.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "common/result.h"

namespace vorn {

// Reads `fd` until end of input or until `limit` bytes have been read, whichever comes first.
// Never asks for more bytes than are still missing to `limit`.
Result<std::string> read_to_limit(int fd, std::size_t limit);

// Writes all of `bytes` to `fd`.
Status write_stream(int fd, std::string_view bytes);

}  // namespace vorn
