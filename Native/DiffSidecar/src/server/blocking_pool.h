// The blocking pool: a thread pool for file-system calls that the main flow awaits.
//
//   Result<Bytes> bytes = co_await on_blocking_pool([path] { return read_file(path); });
//
// `fn` runs on a pool thread; the awaiting coroutine resumes on its own executor (the main flow)
// with `fn`'s return value. The operation cannot be cancelled: a race that loses against it waits
// for `fn` to return, so only bounded calls belong here (never a read of standard input).
#pragma once

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/dispatch.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/thread_pool.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>

namespace vorn {

namespace asio = boost::asio;

// The process-wide pool, created on first use and never destroyed: its threads may be blocked in
// calls that nobody waits for any more when the process exits.
asio::thread_pool& blocking_pool();

template <typename Fn>
auto on_blocking_pool(Fn fn) -> asio::awaitable<std::invoke_result_t<Fn&>> {
  using Value = std::invoke_result_t<Fn&>;
  co_return co_await asio::async_initiate<const asio::use_awaitable_t<>, void(Value)>(
      [](auto handler, Fn fn) {
        asio::post(blocking_pool(), [handler = std::move(handler), fn = std::move(fn)]() mutable {
          Value value = fn();
          auto executor = asio::get_associated_executor(handler);
          asio::dispatch(executor,
                         [handler = std::move(handler), value = std::move(value)]() mutable {
                           std::move(handler)(std::move(value));
                         });
        });
      },
      asio::use_awaitable, std::move(fn));
}

}  // namespace vorn
