// The response line: its size limit, the written bytes, a closed reader and the stop of a write
// that the reader does not drain.
#include "server/exchange/response_output.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <csignal>
#include <optional>
#include <string>
#include <thread>

#include "common/file_io.h"
#include "protocol/response_writer.h"
#include "run_awaitable.h"
#include "stream_pipe.h"
#include "support/temp_directory.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// Builds a reply whose serialized JSON is exactly json_size bytes. The reply is serialized once
// with an empty url to measure the fixed overhead, then the url is filled with 'u', which needs no
// escaping and so adds one byte per character. json_size must be at least that overhead.
DiffResponse navigation_of_size(std::size_t json_size) {
  DiffResponse response{"id", NavigationResult{""}, std::nullopt};
  std::size_t overhead = serialize_response(response).size();
  std::get<NavigationResult>(*response.result).url.assign(json_size - overhead, 'u');
  return response;
}

// The limit applies to the JSON alone, and the newline is appended after the check. So
// kResponseLimit JSON bytes give a line of kResponseLimit + 1 bytes, and one more JSON byte is
// refused.
TEST(ResponseLine, LimitCountsTheJsonWithoutTheNewline) {
  Result<std::string> at_limit = response_line(navigation_of_size(kResponseLimit));
  ASSERT_TRUE(at_limit);
  EXPECT_EQ(at_limit->size(), kResponseLimit + 1);
  EXPECT_EQ(at_limit->back(), '\n');

  Result<std::string> over = response_line(navigation_of_size(kResponseLimit + 1));
  ASSERT_FALSE(over);
  EXPECT_EQ(over.error(), "response exceeds 32 MiB");
}

class WriteResponse : public testing::Test {
 protected:
  // SIGPIPE is ignored for the whole suite so that writing to a pipe whose reader is closed
  // returns an error instead of ending the test process. ClosedReaderIsABrokenPipe depends on
  // this.
  static void SetUpTestSuite() { signal(SIGPIPE, SIG_IGN); }
};

TEST_F(WriteResponse, WritesOneLine) {
  test::StreamPipe pipe;
  DiffResponse reply = error_reply("r1", "notAllowed", "Diff session is not authorized");
  ASSERT_TRUE(test::run_awaitable(write_response(pipe.write_end(), reply)));
  pipe.close_write_end();
  std::string written;
  ASSERT_TRUE(read_to_end(pipe.read_end(), written));
  // The exact wire form: id, version 1, a null result, the error object, then one newline.
  EXPECT_EQ(written, R"({"id":"r1","version":1,"result":null,"error":{"code":"notAllowed",)"
                     R"("message":"Diff session is not authorized"}})"
                     "\n");
}

// A 1 MiB line exceeds the pipe's capacity, so write_response has to keep writing after partial
// writes until the whole line is out.
TEST_F(WriteResponse, WritesALineLongerThanThePipeTakesAtOnce) {
  test::StreamPipe pipe;
  DiffResponse long_reply = navigation_of_size(1 << 20);
  std::string expected = response_line(long_reply).value();
  std::string read;
  std::thread reader([&] {
    // Starts once the pipe is full, so that the rest of the line has to wait for room.
    pipe.wait_until_waiting(pipe.capacity());
    EXPECT_TRUE(read_to_end(pipe.read_end(), read));
  });
  EXPECT_TRUE(test::run_awaitable(write_response(pipe.write_end(), long_reply)));
  pipe.close_write_end();
  reader.join();
  EXPECT_EQ(read.size(), expected.size());
  // Comparing with == inside EXPECT_TRUE keeps a mismatch from printing two megabyte strings.
  EXPECT_TRUE(read == expected);
}

TEST_F(WriteResponse, WritesToARegularFile) {
  test::TempDirectory scratch;
  // O_APPEND keeps the earlier content, so the reply must land after "before\n".
  int fd = open(scratch.path("out").c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  ASSERT_TRUE(write_all(fd, "before\n"));
  DiffResponse reply = error_reply("r", "emptyDiff", "No changes to diff");
  EXPECT_TRUE(test::run_awaitable(write_response(fd, reply)));
  close(fd);
  EXPECT_EQ(scratch.read("out"), "before\n" + response_line(reply).value());
}

TEST_F(WriteResponse, ClosedReaderIsABrokenPipe) {
  test::StreamPipe pipe;
  pipe.close_read_end();
  Status written = test::run_awaitable(
      write_response(pipe.write_end(), error_reply("r", "emptyDiff", "No changes to diff")));
  ASSERT_FALSE(written);
  // The error text is the system message followed by "(os error N)", here N is 32.
  EXPECT_EQ(written.error(), "Broken pipe (os error 32)");
}

TEST_F(WriteResponse, OversizedResponseWritesNothing) {
  test::StreamPipe pipe;
  Status written =
      test::run_awaitable(write_response(pipe.write_end(), navigation_of_size(kResponseLimit + 1)));
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error(), "response exceeds 32 MiB");
  pipe.close_write_end();
  std::string bytes;
  ASSERT_TRUE(read_to_end(pipe.read_end(), bytes));
  // The size check happens before any byte is written, so the reader sees an empty pipe.
  EXPECT_EQ(bytes, "");
}

// A reader that never drains the pipe: cancelling the flow stops the write at once, and the
// write reports that it was stopped.
asio::awaitable<std::optional<Status>> write_cancelled_after(int fd, DiffResponse response,
                                                             std::chrono::milliseconds delay) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer cancel_timer(executor, delay);
  // wait_for_one completes when the first operation finishes and cancels the other. order lists
  // the completion order, so order[0] == 1 means the timer fired first and the write was
  // cancelled.
  auto [order, thrown, written, timer_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, write_response(fd, response), asio::deferred),
          cancel_timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_error;
  // If the write finishes before the timer, or throws, the result is nullopt and the caller's
  // ASSERT_TRUE fails.
  if (order[0] != 1 || thrown) co_return std::nullopt;
  co_return written;
}

TEST_F(WriteResponse, CancellationStopsABlockedWrite) {
  // A full pipe takes nothing; an empty one takes the front of a line longer than its room.
  for (bool full : {true, false}) {
    SCOPED_TRACE(full ? "full pipe" : "line longer than the pipe's room");
    test::StreamPipe pipe;
    // A filled pipe makes the very first write block. Without it, the 1 MiB line is partly written
    // and then blocks.
    if (full) pipe.fill();
    DiffResponse reply =
        full ? error_reply("r", "emptyDiff", "No changes to diff") : navigation_of_size(1 << 20);
    std::optional<Status> written =
        test::run_awaitable(write_cancelled_after(pipe.write_end(), reply, 10ms));
    ASSERT_TRUE(written);
    ASSERT_FALSE(*written);
    // The cancelled write must report the dedicated stopped text rather than a system error.
    EXPECT_EQ(written->error(), kResponseWriteStopped);
  }
}

}  // namespace
}  // namespace vorn
