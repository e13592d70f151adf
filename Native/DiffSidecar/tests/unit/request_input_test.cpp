// Reading the request: end of input, the 1 MiB limit, the deadline, read failures and the
// cancellation of the awaiting flow, on pipes whose writer the test controls.
#include "server/exchange/request_input.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/system_error.hpp>
#include <chrono>
#include <string>
#include <thread>

#include "common/file_io.h"
#include "run_awaitable.h"
#include "stream_pipe.h"
#include "support/temp_directory.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

constexpr auto kLongDeadline = std::chrono::hours(1);

Result<RequestInput> read_from(int fd, std::chrono::steady_clock::duration deadline) {
  return test::run_awaitable(read_request(fd, deadline));
}

std::string bytes_of(const Result<RequestInput>& input) {
  EXPECT_TRUE(input);
  if (!input || !std::holds_alternative<std::string>(*input)) return "<not bytes>";
  return std::get<std::string>(*input);
}

DiffError error_of(const Result<RequestInput>& input) {
  EXPECT_TRUE(input);
  if (!input || !std::holds_alternative<DiffResponse>(*input)) return {"<none>", ""};
  const DiffResponse& reply = std::get<DiffResponse>(*input);
  EXPECT_EQ(reply.id, "__vorn_untrusted_request__");
  EXPECT_FALSE(reply.result);
  return reply.error.value_or(DiffError{"<none>", ""});
}

TEST(ReadRequest, ReadsToEndOfInput) {
  const std::string kInputs[] = {
      "", "{\"id\":\"a\"}\n",
      "{}\n\n  \n{}",  // newlines do not end the request
  };
  for (const std::string& input : kInputs) {
    test::StreamPipe pipe;
    ASSERT_TRUE(write_all(pipe.write_end(), input));
    pipe.close_write_end();
    EXPECT_EQ(bytes_of(read_from(pipe.read_end(), kLongDeadline)), input);
  }
}

TEST(ReadRequest, JoinsWhatWasThereAtOnceWithWhatCameLater) {
  test::StreamPipe pipe;
  ASSERT_TRUE(write_all(pipe.write_end(), "{\"id\":"));
  std::thread writer([&] {
    // The rest comes once the first part has been read.
    pipe.wait_until_waiting(0);
    EXPECT_TRUE(write_all(pipe.write_end(), "\"a\"}"));
    pipe.close_write_end();
  });
  Result<RequestInput> read = read_from(pipe.read_end(), kLongDeadline);
  writer.join();
  EXPECT_EQ(bytes_of(read), "{\"id\":\"a\"}");
}

// Input that is whole at once (a file): the limit holds the same, and no byte past the
// (limit + 1)th is ever read.
TEST(ReadRequest, LimitHoldsForInputThatIsThereAtOnce) {
  test::TempDirectory scratch;
  for (std::size_t size : {kRequestLimit, kRequestLimit + 1, kRequestLimit + 4096}) {
    SCOPED_TRACE(size);
    scratch.write("request", std::string(size, ' '));
    int fd = open(scratch.path("request").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    Result<RequestInput> read = read_from(fd, kLongDeadline);
    off_t offset = lseek(fd, 0, SEEK_CUR);
    close(fd);
    if (size == kRequestLimit) {
      EXPECT_EQ(bytes_of(read).size(), kRequestLimit);
    } else {
      EXPECT_EQ(error_of(read).code, "requestTooLarge");
      EXPECT_EQ(offset, static_cast<off_t>(kRequestLimit + 1));
    }
  }
}

TEST(ReadRequest, AcceptsExactlyTheLimit) {
  test::StreamPipe pipe;
  std::string input(kRequestLimit, ' ');
  std::thread writer([&] {
    EXPECT_TRUE(write_all(pipe.write_end(), input));
    pipe.close_write_end();
  });
  Result<RequestInput> read = read_from(pipe.read_end(), kLongDeadline);
  writer.join();
  EXPECT_EQ(bytes_of(read).size(), kRequestLimit);
}

TEST(ReadRequest, AnswersTooLargeWithoutWaitingForEndOfInput) {
  test::StreamPipe pipe;
  std::thread writer([&] {
    // The write end stays open: the reply must not depend on end of input.
    EXPECT_TRUE(write_all(pipe.write_end(), std::string(kRequestLimit + 1, ' ')));
  });
  Result<RequestInput> read = read_from(pipe.read_end(), kLongDeadline);
  writer.join();
  DiffError error = error_of(read);
  EXPECT_EQ(error.code, "requestTooLarge");
  EXPECT_EQ(error.message, "RPC request exceeds 1 MiB");
}

TEST(ReadRequest, AnswersTimeoutWhileTheWriterKeepsInputOpen) {
  test::StreamPipe pipe;
  ASSERT_TRUE(write_all(pipe.write_end(), "{\"id\":\"a\",\"version\":1}\n"));
  DiffError error = error_of(read_from(pipe.read_end(), 20ms));
  EXPECT_EQ(error.code, "requestTimeout");
  EXPECT_EQ(error.message, "Timed out waiting for a complete RPC request");
}

TEST(ReadRequest, ReadFailureCarriesTheSystemText) {
  int directory = open("/", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  ASSERT_GE(directory, 0);
  Result<RequestInput> read = read_from(directory, kLongDeadline);
  close(directory);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error(), "Is a directory (os error 21)");
}

// The flow that awaits the read is cancelled while the read is blocked: no reply, the
// cancellation comes through.
asio::awaitable<bool> read_cancelled_after(int fd, std::chrono::milliseconds delay) {
  auto executor = co_await asio::this_coro::executor;
  asio::steady_timer cancel_timer(executor, delay);
  auto [order, thrown, input, timer_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, read_request(fd, kLongDeadline), asio::deferred),
          cancel_timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_error;
  (void)input;
  if (order[0] != 1 || !thrown) co_return false;
  try {
    std::rethrow_exception(thrown);
  } catch (const boost::system::system_error& error) {
    co_return error.code() == asio::error::operation_aborted;
  }
  co_return false;
}

TEST(ReadRequest, CancellationAbandonsABlockedRead) {
  test::StreamPipe pipe;
  EXPECT_TRUE(test::run_awaitable(read_cancelled_after(pipe.read_end(), 10ms)));
  // Ends the read that is still blocked on the pool before the pipe goes away.
  pipe.close_write_end();
}

}  // namespace
}  // namespace vorn
