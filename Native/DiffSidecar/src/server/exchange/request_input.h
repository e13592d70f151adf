// Reading the one request of an `rpc` exchange from standard input.
//
//   Result<RequestInput> input = co_await read_request(STDIN_FILENO, kRequestReadDeadline);
//
// The input is read to its end (a newline does not end it), at most `kRequestLimit` bytes, within
// `deadline` counted from the call. The outcome is the request bytes, or one of the envelope error
// replies (`requestTimeout`, `requestTooLarge`), or a failure with the operating-system error text
// when a read fails. What the input holds already is read on the calling flow with reads that
// never wait; the rest is read on the blocking pool, and those reads are abandoned, not waited
// for, once the deadline has passed or the awaiting flow is cancelled; so the caller can answer
// and exit while a read is still blocked.
//
// Cancellation of the awaiting flow ends the call with a boost::system::system_error
// (operation_aborted), like any other cancelled operation.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>
#include <variant>

#include "platform/result.h"
#include "protocol/wire_types.h"

namespace vorn {

inline constexpr std::size_t kRequestLimit = 1'048'576;

// The id of the replies made before a request has been parsed.
inline constexpr std::string_view kUntrustedRequestId = "__vorn_untrusted_request__";

// The request bytes, or the envelope error reply that answers them.
using RequestInput = std::variant<std::string, DiffResponse>;

boost::asio::awaitable<Result<RequestInput>> read_request(
    int fd, std::chrono::steady_clock::duration deadline);

// An error reply with the untrusted id, for the failures met before a request id is known.
DiffResponse envelope_error_reply(std::string_view code, std::string_view message);

}  // namespace vorn
