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
// with `fn`'s return value. An exception that `fn` throws (an allocation failure included) never
// leaves the pool thread: the call completes with the failed value of its type (see
// `failed_call_value`), so the awaiting flow meets it as it meets any other failure of that step.
// Completing takes no memory on the pool thread: the awaiter arms the completion when the call
// starts.
//
// The awaiter may stop waiting at any moment: a cancellation (the flow dropped by SIGTERM, a
// deadline that wins a race) completes the call at once with operation_aborted, which `co_await`
// throws. The call itself is not stopped: it goes on blocking on its pool thread and its value is
// dropped when it finally arrives. So `fn` must own everything it touches (values, or
// shared_ptrs), never a reference into the awaiting coroutine's frame. A cancellation that comes
// after `fn` has returned changes nothing: the value is delivered.
//
// Every call gets a thread at once: an idle one, or one started for it (up to 512 in all), so a
// call never waits behind calls that block, abandoned ones included, however few threads there
// are. When every thread is busy and the kernel refuses another one, the call fails at once with
// "cannot start a thread: <system error text>" and `fn` never runs.
//
// `async_abandonable_call` is the same call for any completion token, with `executor` as the
// completion executor when the handler has none of its own (boost::asio::deferred inside a parallel
// group). Completion signature: void(boost::system::error_code, Value). Value is a value that can
// carry a failure: a `Result`, an optional, a bool or a shared_ptr (nothing, false and null are
// the failures); the failed value is also the placeholder passed with operation_aborted.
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
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <type_traits>
#include <utility>

#include "platform/result.h"

namespace vorn {

// Runs `call` on a thread of the blocking pool that has nothing else to do, starting one when
// there is none. Fails when no thread can be started (or there is no memory to hand `call`
// over); `call` is then dropped without running. `call` must not throw.
Status post_to_blocking_pool(std::function<void()> call) noexcept;

// Called by a call on its pool thread once its blocking work has returned, before it hands the
// outcome over: the thread counts as idle from then on, so the awaiter's next call finds it
// instead of starting another. A call that never calls it counts as busy until it returns.
void blocking_call_returned() noexcept;

// The value a call completes with when it failed without returning: an exception's text for a
// `Result`, nothing, false or null for the others.
template <typename Value>
Value failed_call_value(std::string message) {
  if constexpr (requires { Value(failure(std::move(message))); }) {
    return Value(failure(std::move(message)));
  } else {
    static_assert(std::is_default_constructible_v<Value> && std::is_constructible_v<bool, Value>,
                  "a pool call returns a value that can carry a failure");
    return Value{};
  }
}

namespace blocking_pool_detail {

// Runs `fn`, turning an exception into the failed value. The text of an allocation failure fits
// in a string without allocating.
template <typename Value, typename Fn>
Value call_catching(Fn& fn) noexcept {
  try {
    return fn();
  } catch (const std::bad_alloc&) {
    return failed_call_value<Value>("out of memory");
  } catch (const std::exception& error) {
    try {
      return failed_call_value<Value>(error.what());
    } catch (...) {
      return failed_call_value<Value>("out of memory");
    }
  } catch (...) {
    return failed_call_value<Value>("unknown failure");
  }
}

// One call in flight: shared by the pool closure and the cancellation slot, so that whichever
// comes first completes the operation and the other finds nothing left to do. The completion is
// a wait on a timer that never expires, started by the awaiter; completing stores the outcome and
// cancels that wait, which needs no memory on the completing thread. The pending wait is also
// what keeps the awaiter's io_context running while the call is in flight.
template <typename Value, typename Handler, typename Executor>
class CallState : public std::enable_shared_from_this<CallState<Value, Handler, Executor>> {
 public:
  using HandlerExecutor = boost::asio::associated_executor_t<Handler, Executor>;

  // Without `stop`, a cancellation abandons the call.
  CallState(Handler handler, const Executor& executor, std::function<void()> stop)
      : armed_(std::in_place, boost::asio::get_associated_executor(handler, executor)),
        slot_(boost::asio::get_associated_cancellation_slot(handler)),
        stop_(std::move(stop)),
        handler_(std::move(handler)),
        value_(failed_call_value<Value>("")) {}

  // Called once when the operation starts, on the awaiter's executor. The cancellation handler
  // holds the state only weakly, so it is installed first: should arming the completion fail
  // (no memory), nothing is left that could keep the awaiter's event queue running.
  void start() {
    if (slot_.is_connected()) {
      slot_.assign([weak = this->weak_from_this()](boost::asio::cancellation_type type) {
        constexpr auto kAbandoning =
            boost::asio::cancellation_type::terminal | boost::asio::cancellation_type::partial;
        if ((type & kAbandoning) == boost::asio::cancellation_type::none) return;
        auto state = weak.lock();
        if (!state) return;
        if (state->stop_) {
          state->stop_();
        } else {
          state->complete(boost::asio::error::operation_aborted, failed_call_value<Value>(""));
        }
      });
    }
    armed_->expires_at(boost::asio::steady_timer::time_point::max());
    armed_->async_wait(
        [self = this->shared_from_this()](boost::system::error_code) { self->deliver(); });
  }

  // The first caller (the pool thread with the value, or a cancellation) completes the
  // operation and is told so; later callers drop what they bring.
  bool complete(boost::system::error_code error, Value value) noexcept {
    std::lock_guard<std::mutex> lock(mutex_);
    if (completed_) return false;
    completed_ = true;
    error_ = error;
    value_ = std::move(value);
    armed_->cancel();
    return true;
  }

 private:
  // Runs on the awaiter's executor once the armed wait has ended.
  void deliver() {
    {
      // Released here, on the awaiter's executor, while its event queue surely exists: the rest
      // of the state may outlive it on a pool thread.
      std::lock_guard<std::mutex> lock(mutex_);
      armed_.reset();
    }
    slot_.clear();
    std::move (*handler_)(error_, std::move(value_));
    handler_.reset();
  }

  std::optional<boost::asio::basic_waitable_timer<
      std::chrono::steady_clock, boost::asio::wait_traits<std::chrono::steady_clock>,
      HandlerExecutor>>
      armed_;
  boost::asio::cancellation_slot slot_;
  std::function<void()> stop_;
  std::optional<Handler> handler_;
  std::mutex mutex_;
  bool completed_ = false;
  boost::system::error_code error_;
  Value value_;
};

template <typename Value, typename Handler, typename Executor, typename Fn>
void start_call(Handler handler, const Executor& executor, Fn fn,
                std::function<void()> stop = nullptr) {
  using State = CallState<Value, Handler, Executor>;
  auto state = std::make_shared<State>(std::move(handler), executor, std::move(stop));
  // The pool runs a closure of two shared_ptrs: handing it over takes no memory on the pool
  // thread, where a failure could not be reported (moving `fn` itself may copy its captures).
  // It is made before the completion is armed, since making it may fail.
  auto call = std::make_shared<Fn>(std::move(fn));
  std::function<void()> run = [state, call]() noexcept {
    Value value = call_catching<Value>(*call);
    blocking_call_returned();
    state->complete({}, std::move(value));
  };
  state->start();
  Status posted = post_to_blocking_pool(std::move(run));
  if (!posted) state->complete({}, failed_call_value<Value>(std::move(posted).error()));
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
