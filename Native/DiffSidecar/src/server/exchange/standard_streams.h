// The write of the response line to standard output that a cancellation can stop.
//
// It retries after EINTR and EAGAIN (the flags of a standard stream belong to an open file
// description that other processes may share and may have made non-blocking). A failure is the
// operating-system error text.
#pragma once

#include <string_view>

#include "platform/result.h"

namespace vorn {

// Writes all of `bytes` to `fd` unless `stop_fd` becomes readable first, which fails with
// `stopped_message` (part of the bytes may have been written). It waits only in poll(), on both
// descriptors: on anything but a regular file it writes at most PIPE_BUF bytes at a time, and
// only once poll has said there is room, so a write never blocks where a stop could not reach it.
// The last write decides: bytes written whole are success, whenever the stop comes.
Status write_stream_until_stopped(int fd, std::string_view bytes, int stop_fd,
                                  std::string_view stopped_message);

}  // namespace vorn
