// Writing the one response line of the process to standard output.
//
//   Status written = co_await write_response(STDOUT_FILENO, response);
//
// The response is serialized whole in memory first; one longer than `kResponseLimit` bytes of
// JSON fails with "response exceeds 32 MiB" and writes nothing. Otherwise the JSON and "\n" are
// written: what the stream takes at once on the calling flow, with writes that never wait, the
// rest on the blocking pool; a failed write is a failure with the operating-system error text
// ("Broken pipe (os error 32)"), and part of the line may have been written by then. The write has
// no time limit. Cancelling the awaiting flow stops it at once, even while the host does not drain
// the pipe, with the failure kResponseWriteStopped; a line that had been written whole by then is
// still success, so that a host that has read the whole line never sees it taken back.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <cstddef>
#include <string>

#include "platform/result.h"
#include "protocol/wire_types.h"

namespace vorn {

inline constexpr std::size_t kResponseLimit = 33'554'432;

inline constexpr const char* kResponseWriteStopped = "the response write was stopped";

// The response's compact JSON followed by "\n", or the size failure. The newline is not counted.
Result<std::string> response_line(const DiffResponse& response, std::size_t limit = kResponseLimit);

boost::asio::awaitable<Status> write_response(int fd, const DiffResponse& response);

}  // namespace vorn
