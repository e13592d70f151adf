// The blocking pool: a thread pool for the blocking calls that the main flow awaits (file-system
// calls, the standard streams), and the awaitable call that runs one of them there.
//
//   auto read = [path] { return read_file(path); };
//   Result<Bytes> bytes = co_await on_blocking_pool(std::move(read));
//
// Every coroutine of the sidecar names its closures, std::functions and braced argument lists
// before the co_await that uses them, and keeps co_await out of conditional expressions: g++ 12
// destroys a temporary with a destructor that stands inside a co_await (or co_return) expression
// twice, rejects braced lists of literals there, and miscompiles a co_await inside `?:`.
//
// `fn` runs on a pool thread; the awaiting coroutine resumes on its own executor (the main flow)
// with `fn`'s return value. The awaiter may stop waiting at any moment: a cancellation (the flow
// dropped by SIGTERM, a deadline that wins a race) completes the call at once with
// operation_aborted, which `co_await` throws. The call itself is not stopped: it goes on blocking
// on its pool thread and its value is dropped when it finally arrives. So `fn` must own everything
// it touches (values, or shared_ptrs), never a reference into the awaiting coroutine's frame. A
// cancellation that comes after `fn` has returned changes nothing: the value is delivered.
//
// `async_abandonable_call` is the same call for any completion token, with `executor` as the
// completion executor when the handler has none of its own (boost::asio::deferred inside a parallel
// group). Completion signature: void(boost::system::error_code, Value). Value must be default
// constructible: it is the placeholder passed with operation_aborted.
//
// `async_stoppable_call` is for the one call whose outcome must be known even after a
// cancellation (the response write: a line that has reached the host has been answered). A
// cancellation calls `stop` instead of abandoning the call; the call still completes with `fn`'s
// own value, which `fn` must deliver promptly once `stop` has been called.
#pragma once

#include <boost/asio/associated_cancellation_slot.hpp>
#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/cancellation_type.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <type_traits>
#include <utility>

namespace vorn {

// The process-wide pool, created on first use and never destroyed: its threads may be blocked in
// calls that nobody waits for any more when the process exits. Its threads block every signal.
boost::asio::thread_pool& blocking_pool();

namespace blocking_pool_detail {

// One call in flight: shared by the pool closure and the cancellation slot, so that whichever
// comes first completes the operation and the other finds nothing left to do.
template <typename Value, typename Handler, typename Executor>
class CallState : public std::enable_shared_from_this<CallState<Value, Handler, Executor>> {
 public:
  using HandlerExecutor = boost::asio::associated_executor_t<Handler, Executor>;

  // Without `stop`, a cancellation abandons the call.
  CallState(Handler handler, const Executor& executor, std::function<void()> stop)
      : executor_(boost::asio::get_associated_executor(handler, executor)),
        work_(boost::asio::make_work_guard(executor_)),
        slot_(boost::asio::get_associated_cancellation_slot(handler)),
        stop_(std::move(stop)),
        handler_(std::move(handler)) {}

  // Called once when the operation starts, on the awaiter's executor.
  void watch_cancellation() {
    if (!slot_.is_connected()) return;
    slot_.assign([weak = this->weak_from_this()](boost::asio::cancellation_type type) {
      constexpr auto kAbandoning =
          boost::asio::cancellation_type::terminal | boost::asio::cancellation_type::partial;
      if ((type & kAbandoning) == boost::asio::cancellation_type::none) return;
      auto state = weak.lock();
      if (!state) return;
      if (state->stop_) {
        state->stop_();
      } else {
        state->complete(boost::asio::error::operation_aborted, Value{});
      }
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
    boost::asio::post(executor_, [self = this->shared_from_this(), handler = std::move(*handler),
                                  error, value = std::move(value)]() mutable {
      self->slot_.clear();
      std::move(handler)(error, std::move(value));
    });
    // An abandoned call holds no work: the awaiter's io_context may run out while it blocks.
    work_.reset();
  }

 private:
  HandlerExecutor executor_;
  boost::asio::executor_work_guard<HandlerExecutor> work_;
  boost::asio::cancellation_slot slot_;
  std::function<void()> stop_;
  std::mutex mutex_;
  std::optional<Handler> handler_;
};

template <typename Value, typename Handler, typename Executor, typename Fn>
void start_call(Handler handler, const Executor& executor, Fn fn,
                std::function<void()> stop = nullptr) {
  static_assert(std::is_default_constructible_v<Value>);
  using State = CallState<Value, Handler, Executor>;
  auto state = std::make_shared<State>(std::move(handler), executor, std::move(stop));
  state->watch_cancellation();
  boost::asio::post(blocking_pool(), [state, fn = std::move(fn)]() mutable {
    Value value = fn();
    state->complete({}, std::move(value));
  });
}

}  // namespace blocking_pool_detail

template <typename Executor, typename Fn, typename CompletionToken>
auto async_abandonable_call(Executor executor, Fn fn, CompletionToken&& token) {
  using Value = std::invoke_result_t<Fn&>;
  return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code, Value)>(
      [](auto handler, Executor executor, Fn fn) {
        blocking_pool_detail::start_call<Value>(std::move(handler), executor, std::move(fn));
      },
      token, std::move(executor), std::move(fn));
}

template <typename Executor, typename Fn, typename CompletionToken>
auto async_stoppable_call(Executor executor, Fn fn, std::function<void()> stop,
                          CompletionToken&& token) {
  using Value = std::invoke_result_t<Fn&>;
  return boost::asio::async_initiate<CompletionToken, void(boost::system::error_code, Value)>(
      [](auto handler, Executor executor, Fn fn, std::function<void()> stop) {
        blocking_pool_detail::start_call<Value>(std::move(handler), executor, std::move(fn),
                                                std::move(stop));
      },
      token, std::move(executor), std::move(fn), std::move(stop));
}

// The awaitable of the operation itself, without a coroutine frame of its own: it completes on
// the awaiting coroutine's executor.
template <typename Fn>
boost::asio::awaitable<std::invoke_result_t<Fn&>> on_blocking_pool(Fn fn) {
  using Value = std::invoke_result_t<Fn&>;
  return boost::asio::async_initiate<const boost::asio::use_awaitable_t<>,
                                     void(boost::system::error_code, Value)>(
      [](auto handler, Fn fn) {
        auto executor = boost::asio::get_associated_executor(handler);
        blocking_pool_detail::start_call<Value>(std::move(handler), executor, std::move(fn));
      },
      boost::asio::use_awaitable, std::move(fn));
}

}  // namespace vorn
