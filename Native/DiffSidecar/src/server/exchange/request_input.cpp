// The read of the request: what is ready at once, then one blocking read loop on the pool, raced
// against the deadline.
//
// Both loops ask for at most kRequestLimit + 1 bytes, so the (kRequestLimit + 1)th byte ends the
// read at once without waiting for the end of input. A request that the host wrote and closed
// before the sidecar started reading is read whole without a thread. When the deadline wins, the
// pool's loop is abandoned: it may stay blocked in read(2) until the process exits.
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

namespace {

// The reply to bytes read to their end or to the limit.
Result<RequestInput> input_of(Result<std::string> bytes) {
  if (!bytes) return failure(std::move(bytes).error());
  if (bytes->size() > kRequestLimit) {
    return envelope_error_reply("requestTooLarge", "RPC request exceeds 1 MiB");
  }
  return RequestInput(std::move(*bytes));
}

}  // namespace

asio::awaitable<Result<RequestInput>> read_request(int fd,
                                                   std::chrono::steady_clock::duration deadline) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer timer(executor, deadline);
  std::string ready;
  if (read_ready(fd, ready, kRequestLimit + 1)) {
    Result<RequestInput> input = input_of(std::move(ready));
    co_return input;
  }
  auto read_rest = [fd, bytes = std::move(ready)]() mutable -> Result<std::string> {
    if (auto read = read_all(fd, bytes, kRequestLimit + 1); !read) return failure(read.error());
    return std::move(bytes);
  };
  auto read = async_abandonable_call(executor, std::move(read_rest), asio::deferred);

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
  Result<RequestInput> input = input_of(std::move(bytes));
  co_return input;
}

}  // namespace vorn
