// The host tool is run as a collected child run; only status 0 counts as success.
#include "server/git/host_tool_run.h"

#include <sys/wait.h>

#include <utility>

#include "server/git/collected_run.h"

namespace vorn {

boost::asio::awaitable<Result<std::string>> run_host_tool(
    std::string program, std::vector<std::string> args,
    std::chrono::steady_clock::duration time_limit) {
  ChildCommand command;
  command.program = std::move(program);
  command.args = std::move(args);
  // Abandoning the run, by the time limit or by dropping the coroutine, then kills the tool.
  command.kill_on_drop = true;
  auto run = co_await run_collected(std::move(command), time_limit);
  // Start, pipe and time-limit failures keep the collected run's message behind the prefix.
  if (!run) co_return failure("host tool: " + run.error());
  if (!run->exit.exited_with(0)) {
    int status = run->exit.wait_status;
    // A death by signal names the signal; any other ending reports its exit status, so status 2
    // gives "host tool: exit status 2".
    co_return failure(WIFSIGNALED(status)
                          ? "host tool: killed by signal " + std::to_string(WTERMSIG(status))
                          : "host tool: exit status " + std::to_string(WEXITSTATUS(status)));
  }
  co_return std::move(run->output);
}

}  // namespace vorn
