// One read or one write on a descriptor that never waits, whatever the flags of its open file
// description.
//
// A standard stream's open file description is shared with other processes, so the sidecar never
// makes it non-blocking with `fcntl`: its blocking reads and writes run on the blocking pool
// instead, where the main flow can leave them behind. Most requests, though, are already whole in
// the pipe when the sidecar starts, and most responses fit into the pipe's room; for them a call
// that cannot wait lets the main flow finish the exchange without starting a single thread.
//
// Linux asks for that per call (`preadv2`/`pwritev2` with RWF_NOWAIT). Darwin has no such flag:
// there every call answers "not now" and the blocking path does all the work, as it does on Linux
// for a descriptor that does not take the flag (a regular file on most file systems, for writes).
//
//   std::optional<std::size_t> count = read_without_waiting(fd, buffer, sizeof buffer);
//   if (!count) ...  // nothing now: go on with a blocking read off the main flow
//
// "Not now" covers every failure too: the blocking call that follows meets a real error again and
// reports it with its own text.
//
// What the flag rules out is waiting for data or room. A call can still wait for a pipe's or a
// socket's own lock while another process that holds the same pipe is inside a copy that stalls
// (a page fault on a stalled file). Only the host and processes that may trace or stop the
// sidecar (its own user, through /proc) hold its standard streams, and those can stop it
// outright, so that wait gives nobody a power over the sidecar that they did not have.
#pragma once

#include <cstddef>
#include <optional>

namespace vorn {

// The bytes read into `buffer` (0 at end of input), or nothing when the read would have to wait
// or cannot be made without waiting.
std::optional<std::size_t> read_without_waiting(int fd, char* buffer, std::size_t size) noexcept;

// The bytes of `data` written (at least 1), or nothing when the write would have to wait or
// cannot be made without waiting.
std::optional<std::size_t> write_without_waiting(int fd, const char* data,
                                                 std::size_t size) noexcept;

}  // namespace vorn
