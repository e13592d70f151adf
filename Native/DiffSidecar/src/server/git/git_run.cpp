// Git command lines and the runs whose whole output is collected.
#include "server/git/git_run.h"

#include <utility>

#include "common/utf8_text.h"
#include "server/git/git_output_text.h"

namespace vorn {

namespace asio = boost::asio;

ChildCommand git_command() {
  ChildCommand command;
  command.program = kGitProgram;
  return command;
}

ChildCommand git_command_in(const std::string& root, std::vector<std::string> args) {
  ChildCommand command = git_command();
  // Two extra slots hold "-C" and the root, so the appends below never reallocate.
  command.args.reserve(args.size() + 2);
  command.args.push_back("-C");
  command.args.push_back(root);
  for (std::string& arg : args) command.args.push_back(std::move(arg));
  // Only runs built here kill their Git when dropped; the bare `git_command` leaves this off.
  command.kill_on_drop = true;
  return command;
}

asio::awaitable<Result<CollectedOutput>> run_git_collected(std::string root,
                                                           std::vector<std::string> args,
                                                           GitLimits limits) {
  // Of the limits only the run time limit reaches a collected run; the other fields are used by
  // callers such as `run_git_line`.
  co_return co_await run_collected(git_command_in(root, std::move(args)), limits.run_time_limit);
}

asio::awaitable<std::optional<std::string>> run_git_line(std::string root,
                                                         std::vector<std::string> args,
                                                         GitLimits limits) {
  auto run = co_await run_git_collected(std::move(root), std::move(args), limits);
  // A failed start, pipe error, timeout or non-zero exit all end as nothing, the same as unusable
  // output.
  if (!run || !run->exit.exited_with(0)) co_return std::nullopt;
  if (run->output.size() > limits.line_output_limit) co_return std::nullopt;
  if (!is_utf8_text(run->output)) co_return std::nullopt;
  std::string_view line = trim_unicode_white_space(run->output);
  // For example "main\n" trims to "main", but "a\nb\n" keeps its inner line feed and gives
  // nothing.
  if (line.empty() || line.find_first_of("\r\n") != std::string_view::npos) co_return std::nullopt;
  co_return std::string(line);
}

}  // namespace vorn
