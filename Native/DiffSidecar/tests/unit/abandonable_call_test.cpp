// The abandonable pool call: the value of a call that returns, and an awaiter that stops waiting
// for a call that is still blocked.
#include "common/abandonable_call.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <future>
#include <string>

#include "run_awaitable.h"
#include "stream_pipe.h"

namespace vorn {
namespace {

asio::awaitable<std::string> call_returning(std::string text) {
  auto executor = co_await asio::this_coro::executor;
  auto append = [text] { return text + "!"; };  // named: see response_output.cpp
  co_return co_await async_abandonable_call(executor, std::move(append), asio::use_awaitable);
}

TEST(AbandonableCall, DeliversTheValue) {
  EXPECT_EQ(testing::run_awaitable(call_returning("done")), "done!");
}

TEST(AbandonableCall, CancellationEndsTheWaitWhileTheCallIsBlocked) {
  testing::StreamPipe pipe;
  std::promise<void> call_returned;
  asio::io_context io;
  asio::cancellation_signal cancel;
  boost::system::error_code completion;
  int completions = 0;

  async_abandonable_call(
      io.get_executor(),
      [fd = pipe.read_end(), &call_returned] {
        char byte;
        ssize_t count = read(fd, &byte, 1);  // blocks until the test writes
        call_returned.set_value();
        return count;
      },
      asio::bind_cancellation_slot(cancel.slot(), [&](boost::system::error_code error, ssize_t) {
        completion = error;
        ++completions;
      }));
  asio::post(io, [&] { cancel.emit(asio::cancellation_type::terminal); });
  // Returns although the call is still blocked: the abandoned call holds no work.
  io.run();
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(completion, asio::error::operation_aborted);

  // The late value is dropped; the handler is not called again.
  ASSERT_EQ(write(pipe.write_end(), "x", 1), 1);
  call_returned.get_future().wait();
  io.restart();
  io.poll();
  EXPECT_EQ(completions, 1);
}

}  // namespace
}  // namespace vorn
