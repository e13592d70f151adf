// Runs of the host's command-line tool (the program named by --vorn).
//
//   Result<std::string> output =
//       co_await run_host_tool(config.vorn, {"__diff-viewer-refs", "--repo", repo_root}, 30s);
//
// The program is started exactly as given, without a shell; a name without "/" is looked up in
// PATH. Each argument is passed as one element. The tool inherits the sidecar's environment and
// working directory, reads standard input from the null device, and has both output pipes read to
// their end while it runs; its standard error is thrown away unread. `time_limit` counts from the
// start and covers the exit and both pipes.
//
// Gives the tool's whole standard output when it exited by itself with status 0; any other
// outcome (not started, pipe error, time limit, non-zero status, killed by a signal) is a failure
// whose message is for the sidecar's own use only. A run that is abandoned (time limit, or the
// awaiting coroutine dropped) sends the tool SIGKILL and does not wait for it to end.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <chrono>
#include <string>
#include <vector>

#include "platform/result.h"

namespace vorn {

boost::asio::awaitable<Result<std::string>> run_host_tool(
    std::string program, std::vector<std::string> args,
    std::chrono::steady_clock::duration time_limit);

}  // namespace vorn
