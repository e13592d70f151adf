// The blocking pool: a thread pool for file-system calls that the main flow awaits.
//
//   auto read = [path] { return read_file(path); };
//   Result<Bytes> bytes = co_await on_blocking_pool(std::move(read));
//
// Name the closure before the co_await: g++ 12 destroys a closure temporary that stands inside a
// co_await expression twice.
//
// `fn` runs on a pool thread; the awaiting coroutine resumes on its own executor (the main flow)
// with `fn`'s return value. The operation cannot be cancelled: a race that loses against it waits
// for `fn` to return, so only bounded calls belong here (never a read of standard input).
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/execution/outstanding_work.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/prefer.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace vorn {

namespace asio = boost::asio;

// The process-wide pool, created on first use and never destroyed: its threads may be blocked in
// calls that nobody waits for any more when the process exits.
asio::thread_pool& blocking_pool();

// The awaitable of the operation itself, without a coroutine frame of its own.
template <typename Fn>
asio::awaitable<std::invoke_result_t<Fn&>> on_blocking_pool(Fn fn) {
  using Value = std::invoke_result_t<Fn&>;
  return asio::async_initiate<const asio::use_awaitable_t<>, void(Value)>(
      [](auto handler, Fn fn) {
        // The awaiting flow's executor counts the call as outstanding work, so that its
        // io_context keeps running until the result has been handed back.
        auto work = asio::prefer(asio::get_associated_executor(handler),
                                 asio::execution::outstanding_work.tracked);
        asio::post(blocking_pool(), [handler = std::move(handler), fn = std::move(fn),
                                     work = std::move(work)]() mutable {
          Value value = fn();
          asio::dispatch(work, [handler = std::move(handler), value = std::move(value)]() mutable {
            std::move(handler)(std::move(value));
          });
        });
      },
      asio::use_awaitable, std::move(fn));
}

}  // namespace vorn
