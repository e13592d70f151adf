// Child runs whose whole standard output is collected in memory.
//
// `run_collected` starts a command with standard output and standard error on pipes, reads both
// to their end while the child runs (standard error is read only so that the child never blocks
// on a full pipe; its bytes are thrown away), then waits for the child's exit. The time limit is
// counted from the start and covers the reading and the wait; when it passes, the run fails and
// the child is dropped, which kills it when the command asks for kill-on-drop.
//
// `run_with_input` feeds `input` to the child's standard input while it reads standard output to
// its end and waits for the exit; standard error stays as the command says. It has no time limit
// of its own: the caller's race bounds it. A failed write ends the feeding early and closes the
// pipe; the run goes on with whatever the child prints.
//
// Both give the output and the exit status, or a failure when the child cannot be started or a
// pipe read or the wait fails (or the time limit passes). Judging the exit status is the
// caller's business.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <cstddef>
#include <string>

#include "platform/result.h"
#include "server/git/child_process.h"

namespace vorn {

// Bytes asked for per read of a child's pipe.
inline constexpr std::size_t kPipeReadChunk = 65'536;

struct CollectedOutput {
  std::string output;  // standard output, whole
  ChildExit exit;
};

boost::asio::awaitable<Result<CollectedOutput>> run_collected(
    ChildCommand command, std::chrono::steady_clock::duration time_limit);

boost::asio::awaitable<Result<CollectedOutput>> run_with_input(ChildCommand command,
                                                               std::string input);

// Reads `pipe` until end of file, appending to `sink` (or discarding when it is null).
boost::asio::awaitable<Status> read_to_end(boost::asio::readable_pipe& pipe, std::string* sink);

}  // namespace vorn
