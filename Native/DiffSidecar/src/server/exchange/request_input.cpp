// The read of the request: one blocking read loop on the pool, raced against the deadline.
//
// The loop asks for at most kRequestLimit + 1 bytes, so the (kRequestLimit + 1)th byte ends it at
// once without waiting for the end of input. When the deadline wins, the loop is abandoned: it
// may stay blocked in read(2) until the process exits.
#include "server/exchange/request_input.h"

#include <boost/asio/deferred.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <utility>

#include "common/blocking_pool.h"
#include "common/file_io.h"
#include "protocol/response_writer.h"

namespace vorn {

namespace asio = boost::asio;

DiffResponse envelope_error_reply(std::string_view code, std::string_view message) {
  return error_reply(std::string(kUntrustedRequestId), code, message);
}

asio::awaitable<Result<RequestInput>> read_request(int fd,
                                                   std::chrono::steady_clock::duration deadline) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, deadline);
  auto read_input = [fd]() -> Result<std::string> {
    std::string bytes;
    if (auto read = read_all(fd, bytes, kRequestLimit + 1); !read) return failure(read.error());
    return bytes;
  };
  auto read = async_abandonable_call(executor, std::move(read_input), asio::deferred);

  auto [order, read_error, bytes, timer_error] =
      co_await asio::experimental::make_parallel_group(std::move(read),
                                                       timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)order;

  // A read that has ended counts as complete, even when the deadline passed in the same turn.
  if (read_error) {
    if (!timer_error) {
      co_return envelope_error_reply("requestTimeout",
                                     "Timed out waiting for a complete RPC request");
    }
    // Neither finished: the flow itself was cancelled.
    throw boost::system::system_error(asio::error::operation_aborted);
  }
  if (!bytes) co_return failure(std::move(bytes).error());
  if (bytes->size() > kRequestLimit) {
    co_return envelope_error_reply("requestTooLarge", "RPC request exceeds 1 MiB");
  }
  co_return RequestInput(std::move(*bytes));
}

}  // namespace vorn
