// Moving a child's standard output into the temporary patch, within the patch limit.
//
//   PatchBudget budget{.limit = patch_limit};
//   Status copied = co_await copy_into_patch(git.stdout_pipe(), file, budget, limits.read_chunk);
//
// Everything the pipe gives until its end goes into `file` after what is already there, and
// `budget.written` grows by as much. The copy fails as soon as the output would take the written
// count past the limit (exactly the limit is accepted, one byte more is not), and when the pipe
// or the file fails; the written count never exceeds the limit.
//
// Where the platform and the file allow it, the pipe's buffer is enlarged and the bytes move from
// the pipe into the file inside the kernel, each trip through the blocking pool taking whatever
// has gathered in the pipe (up to a few MiB). Otherwise, and for whatever comes once the written
// count has reached the limit, they are read into memory in chunks of `chunk_size` bytes and
// written from there. Waiting for output is done on the event queue, so an abandoned copy stops at
// once; the moves and writes on the pool own what they touch.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <cstddef>
#include <cstdint>

#include "platform/result.h"
#include "server/git/patch_file.h"

namespace vorn {

// Bytes already in the patch and the most it may hold.
struct PatchBudget {
  std::uint64_t written = 0;
  std::uint64_t limit = 0;

  bool fits(std::uint64_t more) const { return more <= limit && written <= limit - more; }
  std::uint64_t left() const { return written < limit ? limit - written : 0; }
};

boost::asio::awaitable<Status> copy_into_patch(boost::asio::readable_pipe& pipe, PatchFile& file,
                                               PatchBudget& budget, std::size_t chunk_size);

}  // namespace vorn
