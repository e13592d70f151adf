// The two modes of the program and the one exchange of `rpc` mode.
#include "server/exchange/request_exchange.h"

#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <exception>
#include <memory>
#include <optional>
#include <utility>
#include <variant>

#include "common/file_io.h"
#include "common/time_limits.h"
#include "platform/os_error.h"
#include "protocol/request_reader.h"
#include "server/commands/command_executor.h"
#include "server/exchange/command_line.h"
#include "server/exchange/request_input.h"
#include "server/exchange/response_output.h"
#include "server/janitor/janitor.h"
#include "server/session_files/diff_root.h"
#include "server/session_files/diff_root_check.h"

namespace vorn {
namespace {

namespace asio = boost::asio;

// Parses the request and runs it; the context lives only while `handle_command` runs.
asio::awaitable<DiffResponse> answer(std::string bytes, SidecarConfig config,
                                     std::shared_ptr<const DiffRoot> diff_root) {
  Result<DiffRequest> request = parse_request(bytes);
  bytes = std::string();
  if (!request) {
    co_return envelope_error_reply("invalidRequest", "Invalid RPC request: " + request.error());
  }
  RequestContext context{std::make_shared<const SidecarConfig>(std::move(config)),
                         std::move(diff_root)};
  co_return co_await handle_command(std::move(*request), &context);
}

Status become_process_group_leader() {
  if (setpgid(0, 0) != 0) return os_failure();
  // Nothing more can be reported when standard error itself fails.
  (void)write_all(STDERR_FILENO, "vorn-diff-sidecar-process-group-ready\n");
  return {};
}

}  // namespace

asio::awaitable<Status> serve_one_request(SidecarConfig config,
                                          std::shared_ptr<const DiffRoot> diff_root) {
  Result<RequestInput> input = co_await read_request(STDIN_FILENO, kRequestReadDeadline);
  if (!input) co_return failure(std::move(input).error());
  std::optional<DiffResponse> response;
  if (auto* reply = std::get_if<DiffResponse>(&*input)) {
    response = std::move(*reply);
  } else {
    response = co_await answer(std::get<std::string>(std::move(*input)), std::move(config),
                               std::move(diff_root));
  }
  co_return co_await write_response(STDOUT_FILENO, *response);
}

asio::awaitable<Status> run_rpc(SidecarConfig config, Runtime& runtime) {
  // The root check and the janitor block the main flow itself: until the listener is installed
  // nothing else runs on it and SIGTERM keeps its default action, so a pool thread would change
  // nothing but the cost of every start (a thread's creation and two hand-overs).
  // From here on every file of the root is reached through this one handle.
  Result<std::shared_ptr<const DiffRoot>> diff_root = check_diff_root(config.root);
  if (!diff_root) co_return failure(std::move(diff_root).error());
  // The janitor's outcome, success or failure (an exception such as an allocation failure
  // included), never stops the request.
  try {
    (void)sweep_stale_sessions(*diff_root, kJanitorTempMaxAge, kJanitorFinalMaxAge,
                               kJanitorScanLimit);
  } catch (const std::exception&) {
  }

  Result<asio::signal_set*> sigterm = runtime.install_sigterm_listener();
  if (!sigterm) co_return failure(std::move(sigterm).error());

  auto executor = co_await asio::this_coro::executor;
  auto [order, thrown, outcome, signal_error, signal_number] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor, serve_one_request(std::move(config), std::move(*diff_root)),
                         asio::deferred),
          (*sigterm)->async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)signal_number;
  runtime.drop_sigterm_listener();
  // A response written whole ends the exchange, even when SIGTERM came while the flow had not yet
  // seen the write return: the host may already have read the line.
  if (!thrown && outcome) co_return outcome;
  // An exchange that ended by itself before the signal decides with its own outcome.
  if (order[0] == 0) {
    if (thrown) std::rethrow_exception(thrown);
    co_return outcome;
  }
  if (signal_error) co_return failure(signal_error.message());
  co_return failure("RPC request was cancelled");
}

asio::awaitable<Status> run_handshake() {
  DiffRequest request{"handshake", 1, ProtocolHandshake{}};
  DiffResponse response = co_await handle_command(std::move(request), nullptr);
  // Written directly on the main flow: with no listener and nothing else to wait for, a write on
  // the blocking pool would only add its threads to the start-up cost of this mode.
  Result<std::string> line = response_line(response);
  if (!line) co_return failure(std::move(line).error());
  co_return write_all(STDOUT_FILENO, *line);
}

asio::awaitable<Status> run(std::vector<std::string> arguments, Runtime& runtime) {
  Result<CommandLine> command_line = parse_command_line(arguments);
  if (!command_line) co_return failure(std::move(command_line).error());
  if (std::holds_alternative<HandshakeMode>(*command_line)) co_return co_await run_handshake();

  RpcMode& rpc = std::get<RpcMode>(*command_line);
  if (rpc.process_group_ready) {
    Status leader = become_process_group_leader();
    if (!leader) co_return leader;
  }
  co_return co_await run_rpc(std::move(rpc.config), runtime);
}

}  // namespace vorn
