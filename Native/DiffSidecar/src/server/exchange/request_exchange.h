// The program's work from the command line to the response line.
//
//   Status outcome = co_await run(arguments, runtime);   // arguments after the program name
//
// `run` parses the command line and runs one of the two modes:
//   - `run_handshake`: answers `protocolHandshake` on standard output without reading anything.
//   - `run_rpc`: checks the diff root, runs the startup janitor once (its outcome ignored),
//     installs the SIGTERM listener and races one `serve_one_request` against it. SIGTERM drops the
//     exchange at whichever pool call it waits for, with every child and clean-up duty it holds,
//     and fails with "RPC request was cancelled". Once the race has ended the listener is dropped
//     and a later SIGTERM changes nothing.
// `serve_one_request` reads the request, parses it, builds the per-request context, runs
// `handle_command`, drops the context and writes the response. Envelope errors (timeout, too large,
// invalid) are answered like any response. A failure is a message for the program's error line;
// success means a response line has been written.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <string>
#include <vector>

#include "platform/result.h"
#include "server/commands/request_context.h"
#include "server/exchange/runtime.h"

namespace vorn {

boost::asio::awaitable<Status> run(std::vector<std::string> arguments, Runtime& runtime);

boost::asio::awaitable<Status> run_rpc(SidecarConfig config, Runtime& runtime);

boost::asio::awaitable<Status> serve_one_request(SidecarConfig config,
                                                 std::shared_ptr<const DiffRoot> diff_root);

boost::asio::awaitable<Status> run_handshake();

}  // namespace vorn
