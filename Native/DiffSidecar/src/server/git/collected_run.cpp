// Collected child runs: both output pipes drained together, raced against the time limit.
//
// Every raced operation completes with a value, never an exception, so that whichever finishes
// first ends the race; the loser is cancelled and awaited by the race itself.
#include "server/git/collected_run.h"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <utility>
#include <vector>

#include "server/git/run_deadline.h"

namespace vorn {

namespace asio = boost::asio;

using namespace boost::asio::experimental::awaitable_operators;

namespace {

// The token makes each awaited operation finish with its error code as the first tuple element
// instead of throwing, which is what lets these operations take part in the `||` and `&&` races
// below.
constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// Both pipes are read together so that the child never stalls on a full standard-error pipe while
// standard output is still being read. The exit is awaited only after both reach end of file. A
// read failure returns at once without waiting, and the child is left to its `ChildProcess`
// destructor.
asio::awaitable<Result<CollectedOutput>> drain_and_wait(ChildProcess& child) {
  CollectedOutput collected;
  auto [out, err] = co_await (read_to_end(child.stdout_pipe(), &collected.output) &&
                              read_to_end(child.stderr_pipe(), nullptr));
  if (!out) co_return failure(out.error());
  if (!err) co_return failure(err.error());
  auto exit = co_await child.wait();
  if (!exit) co_return failure(exit.error());
  collected.exit = *exit;
  co_return collected;
}

// `input` is taken by value so that its bytes live in this coroutine's frame for as long as the
// write runs. Closing the pipe afterwards gives the child end of file on standard input. A child
// that reads until end of file would otherwise never exit, and `read_and_wait` would never finish.
asio::awaitable<Status> feed_input(asio::writable_pipe& pipe, std::string input) {
  // The write error, if any, is dropped: the child's output tells what it made of the input.
  co_await asio::async_write(pipe, asio::buffer(input), kAsTuple);
  boost::system::error_code ignored;
  pipe.close(ignored);
  co_return Status{};
}

// Only standard output is read here; standard error goes wherever the command sends it.
asio::awaitable<Result<CollectedOutput>> read_and_wait(ChildProcess& child) {
  CollectedOutput collected;
  auto read = co_await read_to_end(child.stdout_pipe(), &collected.output);
  if (!read) co_return failure(read.error());
  auto exit = co_await child.wait();
  if (!exit) co_return failure(exit.error());
  collected.exit = *exit;
  co_return collected;
}

}  // namespace

// One buffer of `kPipeReadChunk` bytes is reused for every read. End of file counts as success and
// any other error fails the read. Bytes appended before a failure stay in `sink`.
asio::awaitable<Status> read_to_end(asio::readable_pipe& pipe, std::string* sink) {
  std::vector<char> chunk(kPipeReadChunk);
  for (;;) {
    auto [ec, count] = co_await pipe.async_read_some(asio::buffer(chunk), kAsTuple);
    if (ec == asio::error::eof) co_return Status{};
    if (ec) co_return failure(ec.message());
    if (sink) sink->append(chunk.data(), count);
  }
}

asio::awaitable<Result<CollectedOutput>> run_collected(
    ChildCommand command, std::chrono::steady_clock::duration time_limit) {
  // Both output pipes are forced on whatever the command asked for; standard input keeps the
  // command's mode.
  command.stdout_mode = StdioMode::kPipe;
  command.stderr_mode = StdioMode::kPipe;
  auto executor = co_await asio::this_coro::executor;
  auto child = ChildProcess::start(executor, command);
  if (!child) co_return failure(child.error());

  asio::steady_timer deadline = start_run_deadline(executor, command, time_limit);
  // Index 0 holds the drain's result and index 1 the timer's completion. Whichever operation
  // finishes first has its rival cancelled, so a drain that finishes in time also stops the timer.
  auto outcome = co_await (drain_and_wait(*child) || deadline.async_wait(kAsTuple));
  if (outcome.index() == 1) co_return failure("the time limit passed");
  co_return std::get<0>(std::move(outcome));
}

asio::awaitable<Result<CollectedOutput>> run_with_input(ChildCommand command, std::string input) {
  command.stdin_mode = StdioMode::kPipe;
  command.stdout_mode = StdioMode::kPipe;
  auto executor = co_await asio::this_coro::executor;
  auto child = ChildProcess::start(executor, command);
  if (!child) co_return failure(child.error());

  // Feeding and reading run at the same time, so a child blocked writing its output cannot
  // deadlock with a sidecar blocked writing input. `fed` always holds success, so it is ignored.
  auto [fed, collected] =
      co_await (feed_input(child->stdin_pipe(), std::move(input)) && read_and_wait(*child));
  (void)fed;
  co_return std::move(collected);
}

}  // namespace vorn
