// Runs one awaitable to completion on a local io_context and hands back its value, so that unit
// tests can call the sidecar's coroutines like plain functions. Work sent to the blocking pool
// comes back to this context, which keeps running until the coroutine has finished.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/use_future.hpp>
#include <utility>

namespace vorn::test {

template <typename T>
T run_awaitable(boost::asio::awaitable<T> awaitable) {
  boost::asio::io_context io;
  auto future = boost::asio::co_spawn(io, std::move(awaitable), boost::asio::use_future);
  io.run();
  return future.get();
}

}  // namespace vorn::test
