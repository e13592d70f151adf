// The response line: serialize, check the size, write through an abandonable pool call.
#include "server/exchange/response_output.h"

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <memory>

#include "common/abandonable_call.h"
#include "common/file_io.h"
#include "protocol/response_writer.h"

namespace vorn {

Result<std::string> response_line(const DiffResponse& response, std::size_t limit) {
  std::string line = serialize_response(response);
  if (line.size() > limit) return failure("response exceeds 32 MiB");
  line.push_back('\n');
  return line;
}

asio::awaitable<Status> write_response(int fd, const DiffResponse& response) {
  Result<std::string> line = response_line(response);
  if (!line) co_return failure(std::move(line).error());
  // Shared with the pool call, which may outlive this frame when the write is abandoned.
  auto bytes = std::make_shared<const std::string>(std::move(*line));
  auto executor = co_await asio::this_coro::executor;
  // Named, not a temporary inside co_await: g++ 12 would destroy its captures twice.
  auto write_line = [fd, bytes] { return write_all(fd, *bytes); };
  co_return co_await async_abandonable_call(executor, std::move(write_line), asio::use_awaitable);
}

}  // namespace vorn
