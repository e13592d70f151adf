// The response line: serialize, check the size, write what the stream takes at once, the rest
// through a stoppable pool call.
#include "server/exchange/response_output.h"

#include <unistd.h>

#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <functional>
#include <memory>
#include <string_view>

#include "common/blocking_pool.h"
#include "common/file_io.h"
#include "common/unique_fd.h"
#include "platform/close_on_exec_pipe.h"
#include "protocol/response_writer.h"
#include "server/exchange/standard_streams.h"

namespace vorn {

namespace asio = boost::asio;

Result<std::string> response_line(const DiffResponse& response, std::size_t limit) {
  std::string line = serialize_response(response);
  if (line.size() > limit) return failure("response exceeds 32 MiB");
  line.push_back('\n');
  return line;
}

asio::awaitable<Status> write_response(int fd, const DiffResponse& response) {
  Result<std::string> line = response_line(response);
  if (!line) co_return failure(std::move(line).error());
  // A line that fits into the pipe's room is written without a thread; a real failure of the
  // stream is met, and reported, by the blocking write of the rest.
  std::string_view unwritten = *line;
  if (write_ready(fd, unwritten)) co_return Status();
  line->erase(0, line->size() - unwritten.size());
  // The write polls the read end; a cancellation puts a byte into the write end.
  int ends[2];
  if (auto made = make_close_on_exec_pipe(ends); !made) co_return made;
  auto stop_read = std::make_shared<UniqueFd>(ends[0]);
  auto stop_write = std::make_shared<UniqueFd>(ends[1]);
  auto bytes = std::make_shared<const std::string>(std::move(*line));
  auto executor = co_await asio::this_coro::executor;
  auto write_line = [fd, bytes, stop_read] {
    return write_stream_until_stopped(fd, *bytes, stop_read->get(), kResponseWriteStopped);
  };
  std::function<void()> stop = [stop_write] { (void)::write(stop_write->get(), "", 1); };
  co_return co_await async_stoppable_call(executor, std::move(write_line), std::move(stop),
                                          asio::use_awaitable);
}

}  // namespace vorn
