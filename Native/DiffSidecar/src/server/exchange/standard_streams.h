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

// Writes all of `bytes` to `fd` unless `stop_fd` becomes readable first, which fails with
// `stopped_message` (part of the bytes may have been written). It waits only in poll(), on both
// descriptors: on anything but a regular file it writes at most PIPE_BUF bytes at a time, and
// only once poll has said there is room, so a write never blocks where a stop could not reach it.
// The last write decides: bytes written whole are success, whenever the stop comes.
Status write_stream_until_stopped(int fd, std::string_view bytes, int stop_fd,
                                  std::string_view stopped_message);

}  // namespace vorn
