// Calls on the blocking pool: the value of a call that returns, and an awaiter that stops waiting
// for a call that is still blocked, whether it is cancelled directly or loses a race.
#include "common/blocking_pool.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <boost/asio/bind_cancellation_slot.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/use_future.hpp>
#include <chrono>
#include <exception>
#include <future>
#include <new>
#include <optional>
#include <stdexcept>
#include <string>
#include <variant>

#include "blocked_pool_step.h"
#include "run_awaitable.h"
#include "stream_pipe.h"

namespace vorn {

namespace asio = boost::asio;
namespace {

asio::awaitable<Result<std::string>> call_returning(std::string text) {
  auto executor = co_await asio::this_coro::executor;
  auto append = [text] {
    return Result<std::string>(text + "!");
  };  // named: see response_output.cpp
  co_return co_await async_abandonable_call(executor, std::move(append), asio::use_awaitable);
}

asio::awaitable<Result<std::string>> on_pool_returning(std::string text) {
  auto append = [text] { return Result<std::string>(text + "?"); };
  co_return co_await on_blocking_pool(std::move(append));
}

TEST(AbandonableCall, DeliversTheValue) {
  EXPECT_EQ(test::run_awaitable(call_returning("done")), "done!");
  EXPECT_EQ(test::run_awaitable(on_pool_returning("done")), "done?");
}

// Whether a pool call that is still blocked loses its race against a short timer at once.
asio::awaitable<bool> timer_wins_against(test::BlockedPoolStep& step) {
  using namespace asio::experimental::awaitable_operators;
  asio::steady_timer timer(co_await asio::this_coro::executor, std::chrono::milliseconds(10));
  auto stalled = step.call();
  auto outcome =
      co_await (on_blocking_pool(std::move(stalled)) || timer.async_wait(asio::use_awaitable));
  co_return outcome.index() == 1;
}

TEST(OnBlockingPool, LosingARaceEndsTheWaitWhileTheCallIsBlocked) {
  test::BlockedPoolStep step;
  asio::io_context io;
  auto won = asio::co_spawn(io, timer_wins_against(step), asio::use_future);
  // Returns although the call is still blocked: the abandoned call holds no work.
  io.run();
  EXPECT_TRUE(won.get());
  EXPECT_FALSE(step.released_by_watchdog());

  // The late value is dropped on the pool thread; nothing comes back to the flow.
  step.release();
  step.wait_until_returned(1);
  io.restart();
  EXPECT_EQ(io.poll(), 0u);
}

TEST(AbandonableCall, CancellationEndsTheWaitWhileTheCallIsBlocked) {
  test::StreamPipe pipe;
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

asio::awaitable<Status> throwing_call(std::exception_ptr thrown) {
  auto call = [thrown]() -> Status { std::rethrow_exception(thrown); };
  co_return co_await on_blocking_pool(std::move(call));
}

TEST(OnBlockingPool, AnExceptionComesBackAsAFailure) {
  const struct {
    std::exception_ptr thrown;
    const char* message;
  } cases[] = {
      {std::make_exception_ptr(std::bad_alloc()), "out of memory"},
      {std::make_exception_ptr(std::runtime_error("broken")), "broken"},
      {std::make_exception_ptr(42), "unknown failure"},
  };
  for (const auto& c : cases) {
    Status outcome = test::run_awaitable(throwing_call(c.thrown));
    ASSERT_FALSE(outcome);
    EXPECT_EQ(outcome.error(), c.message);
  }
  // A value without a message carries the failure as its empty state.
  auto nothing = []() -> std::optional<int> { throw std::bad_alloc(); };
  EXPECT_EQ(test::run_awaitable(on_blocking_pool(std::move(nothing))), std::nullopt);
}

// Abandons `count` calls that stay blocked, one after the other, each losing a race.
asio::awaitable<Result<std::string>> abandon_then_call(test::BlockedPoolStep& step, int count) {
  for (int i = 0; i < count; ++i) co_await timer_wins_against(step);
  co_return co_await on_pool_returning("after");
}

TEST(OnBlockingPool, AbandonedCallsDoNotHoldUpTheNextCall) {
  test::BlockedPoolStep step;
  EXPECT_EQ(test::run_awaitable(abandon_then_call(step, 3)), "after?");
  EXPECT_FALSE(step.released_by_watchdog());
}

}  // namespace
}  // namespace vorn
