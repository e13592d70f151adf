// `copy_into_patch`: moves in the kernel while that works, then the read-and-write loop.
//
// Git writes its diff in small pieces; read one piece at a time, every piece would be a trip
// through the blocking pool, and on a busy machine Git would wait for each. With a large pipe
// buffer Git can run ahead by up to a MiB while the sidecar catches up, and each trip moves all
// that has gathered, without the bytes ever entering the sidecar's memory.
#include "server/git/patch_copy.h"

#include <fcntl.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/posix/stream_descriptor.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <memory>
#include <string>
#include <utility>

#include "common/unique_fd.h"
#include "platform/os_error.h"
#include "platform/pipe_to_file.h"

namespace vorn {

namespace asio = boost::asio;
using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// How much output may wait in the pipe while the patch file is being written.
constexpr std::size_t kPipeBuffer = 1'048'576;

// The most one trip through the blocking pool moves, so that an abandoned copy is let go soon.
constexpr std::size_t kMoveStep = 4'194'304;

// Waits on the event queue until the pipe `fd` has bytes or has ended. The pipe is registered
// with the event queue for the wait only: a registered pipe wakes the main flow at each of Git's
// writes, whether or not anything waits for it.
asio::awaitable<Status> wait_until_readable(int fd) {
  UniqueFd watched(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!watched) co_return failure("reading git diff: " + os_error_text(errno));
  asio::posix::stream_descriptor readiness(co_await asio::this_coro::executor);
  boost::system::error_code assigned;
  readiness.assign(watched.get(), assigned);
  if (assigned) co_return failure("reading git diff: " + assigned.message());
  watched.release();
  auto [waited] = co_await readiness.async_wait(asio::posix::descriptor_base::wait_read, kAsTuple);
  if (waited) co_return failure("reading git diff: " + waited.message());
  co_return Status{};
}

// Moves output from the pipe `source` into the file inside the kernel while the budget has
// room. True when the output has ended; false when the rest must be copied through memory (the
// platform or the file cannot take spliced bytes, or the budget is spent and only a read can tell
// whether more comes).
asio::awaitable<Result<bool>> move_in_kernel(std::shared_ptr<const UniqueFd> source,
                                             PatchFile& file, PatchBudget& budget) {
  enlarge_pipe_buffer(source->get(), kPipeBuffer);
  while (budget.left() > 0) {
    auto readable = co_await wait_until_readable(source->get());
    if (!readable) co_return failure(readable.error());
    std::size_t most = static_cast<std::size_t>(std::min<std::uint64_t>(budget.left(), kMoveStep));
    auto moved = co_await file.take_from_pipe(source, most);
    if (!moved) co_return failure("writing the patch: " + moved.error());
    budget.written += moved->bytes;
    if (moved->outcome == PipeMoveOutcome::kEndOfInput) co_return true;
    if (moved->outcome == PipeMoveOutcome::kUnsupported) co_return false;
  }
  co_return false;
}

// Reads one chunk of output into `chunk`: its length, 0 at the end of the output.
asio::awaitable<Result<std::size_t>> read_chunk(asio::readable_pipe& pipe, std::string& chunk) {
  auto [ec, count] = co_await pipe.async_read_some(asio::buffer(chunk), kAsTuple);
  if (ec == asio::error::eof) co_return 0;
  if (ec) co_return failure("reading git diff: " + ec.message());
  co_return count;
}

// Copies the output through memory chunk by chunk, checking the budget before each write. Two
// chunk buffers take turns: the next chunk is read from the pipe while the previous one is being
// written on the pool.
asio::awaitable<Status> copy_through_memory(asio::readable_pipe& pipe, PatchFile& file,
                                            PatchBudget& budget, std::size_t chunk_size) {
  std::shared_ptr<std::string> chunks[2] = {std::make_shared<std::string>(chunk_size, '\0'),
                                            std::make_shared<std::string>(chunk_size, '\0')};
  auto count = co_await read_chunk(pipe, *chunks[0]);
  for (int turn = 0; count && *count > 0; turn ^= 1) {
    if (!budget.fits(*count)) co_return failure("the patch is larger than its limit");
    auto [written, next] =
        co_await (file.write(chunks[turn], *count) && read_chunk(pipe, *chunks[turn ^ 1]));
    if (!written) co_return failure("writing the patch: " + written.error());
    budget.written += *count;
    count = std::move(next);
  }
  if (!count) co_return failure(count.error());
  co_return Status{};
}

}  // namespace

asio::awaitable<Status> copy_into_patch(asio::readable_pipe& pipe, PatchFile& file,
                                        PatchBudget& budget, std::size_t chunk_size) {
  // The pipe leaves the event queue while bytes move in the kernel (see wait_until_readable).
  // Its descriptor is shared with the pool calls: one that the flow closed while a call still ran
  // could by then name another file.
  auto source = std::make_shared<const UniqueFd>(pipe.release());
  auto ended = co_await move_in_kernel(source, file, budget);
  if (!ended) co_return failure(ended.error());
  if (*ended) co_return Status{};
  boost::system::error_code assigned;
  pipe.assign(::fcntl(source->get(), F_DUPFD_CLOEXEC, 0), assigned);
  if (assigned) co_return failure("reading git diff: " + assigned.message());
  co_return co_await copy_through_memory(pipe, file, budget, chunk_size);
}

}  // namespace vorn
