// A blocking call on the blocking pool that its awaiter may stop waiting for.
//
//   Status written = co_await async_abandonable_call(
//       executor, [bytes] { return write_all(STDOUT_FILENO, *bytes); }, asio::use_awaitable);
//
// `fn` runs on the blocking pool. The operation completes on `executor` (or the handler's own
// associated executor) with (no error, fn's value) once `fn` returns, or with operation_aborted
// as soon as it is cancelled (terminal or partial cancellation). A cancelled call is not stopped:
// it goes on blocking on its pool thread, and its value is dropped when it finally arrives, so
// `fn` must own everything it touches. A cancellation that comes after `fn` has returned changes
// nothing: the value is delivered. This is what lets the process answer and exit while a read of
// standard input or a write to standard output is still blocked.
//
// Completion signature: void(boost::system::error_code, Value); Value must be default
// constructible (it is the placeholder passed with operation_aborted).
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/system/error_code.hpp>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

#include "common/blocking_pool.h"

namespace vorn {

namespace abandonable_detail {

template <typename Value, typename Handler, typename Executor>
class CallState : public std::enable_shared_from_this<CallState<Value, Handler, Executor>> {
 public:
  using HandlerExecutor = asio::associated_executor_t<Handler, Executor>;

  CallState(Handler handler, const Executor& executor)
      : executor_(asio::get_associated_executor(handler, executor)),
        work_(asio::make_work_guard(executor_)),
        slot_(asio::get_associated_cancellation_slot(handler)),
        handler_(std::move(handler)) {}

  // Called once when the operation starts, on the awaiter's executor.
  void watch_cancellation() {
    if (!slot_.is_connected()) return;
    slot_.assign([weak = this->weak_from_this()](asio::cancellation_type type) {
      constexpr auto kAbandoning =
          asio::cancellation_type::terminal | asio::cancellation_type::partial;
      if ((type & kAbandoning) == asio::cancellation_type::none) return;
      if (auto state = weak.lock()) state->complete(asio::error::operation_aborted, Value{});
    });
  }

  // The first caller (the pool thread with the value, or a cancellation) completes the
  // operation; later callers find no handler and drop what they bring.
  void complete(boost::system::error_code error, Value value) {
    std::optional<Handler> handler;
    {
      std::lock_guard<std::mutex> lock(mutex_);
      if (handler_) {
        handler.emplace(std::move(*handler_));
        handler_.reset();
      }
    }
    if (!handler) return;
    // Posted even when we are already on the executor: a cancellation arrives from inside the
    // cancellation slot, which must not be cleared while its own handler runs.
    asio::post(executor_, [self = this->shared_from_this(), handler = std::move(*handler), error,
                           value = std::move(value)]() mutable {
      self->slot_.clear();
      std::move(handler)(error, std::move(value));
    });
    work_.reset();
  }

 private:
  HandlerExecutor executor_;
  asio::executor_work_guard<HandlerExecutor> work_;
  asio::cancellation_slot slot_;
  std::mutex mutex_;
  std::optional<Handler> handler_;
};

}  // namespace abandonable_detail

template <typename Executor, typename Fn, typename CompletionToken>
auto async_abandonable_call(Executor executor, Fn fn, CompletionToken&& token) {
  using Value = std::invoke_result_t<Fn&>;
  static_assert(std::is_default_constructible_v<Value>);
  return asio::async_initiate<CompletionToken, void(boost::system::error_code, Value)>(
      [](auto handler, Executor executor, Fn fn) {
        using State = abandonable_detail::CallState<Value, decltype(handler), Executor>;
        auto state = std::make_shared<State>(std::move(handler), executor);
        state->watch_cancellation();
        asio::post(blocking_pool(), [state, fn = std::move(fn)]() mutable {
          Value value = fn();
          state->complete({}, std::move(value));
        });
      },
      token, std::move(executor), std::move(fn));
}

}  // namespace vorn
