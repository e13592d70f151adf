// Child processes started by the sidecar: Git and the host tool.
//
// A `ChildCommand` describes what to start: the program, its arguments (one element each, never
// joined or quoted), where each standard stream goes and whether the child is killed when its
// `ChildProcess` is dropped. `ChildProcess::start` forks and executes it with the sidecar's
// environment and working directory, every signal at its default action and none blocked; the
// child stays in the sidecar's process group, so a host that ends the sidecar's group ends its
// children as well.
//
//   ChildCommand command{.program = "/usr/bin/git", .args = {"-C", root, "status"}};
//   command.stdout_mode = StdioMode::kPipe;
//   command.kill_on_drop = true;
//   Result<ChildProcess> child = ChildProcess::start(executor, command);
//   ... read child->stdout_pipe() through the event queue ...
//   Result<ChildExit> exit = co_await child->wait();
//
// Every descriptor made here is close-on-exec in the sidecar; the child receives only its three
// standard streams. A program without "/" is looked up in PATH, as execvp does.
//
// Dropping a `ChildProcess` whose child has not been waited for sends SIGKILL when
// `kill_on_drop` is set and does not wait for the child to end (it is reaped when the sidecar
// exits). Code that must see the child gone before it goes on awaits `kill_and_reap`.
#pragma once

#include <sys/types.h>

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/writable_pipe.hpp>
#include <memory>
#include <string>
#include <vector>

#include "platform/result.h"

namespace vorn {

enum class StdioMode { kNull, kPipe };

struct ChildCommand {
  std::string program;
  std::vector<std::string> args;
  StdioMode stdin_mode = StdioMode::kNull;
  StdioMode stdout_mode = StdioMode::kNull;
  StdioMode stderr_mode = StdioMode::kNull;
  bool kill_on_drop = false;
};

// How a child ended, as waitpid reported it.
struct ChildExit {
  int wait_status = 0;

  // True when the child exited by itself (not by a signal) with `code`.
  bool exited_with(int code) const;
};

class ChildProcess {
 public:
  // Starts `command` with its pipes registered on `executor`. Fails when the program cannot be
  // found or executed, or when a pipe or the null device cannot be opened.
  static Result<ChildProcess> start(const boost::asio::any_io_executor& executor,
                                    const ChildCommand& command);

  ChildProcess(ChildProcess&&) noexcept;
  ChildProcess& operator=(ChildProcess&&) = delete;
  ~ChildProcess();

  pid_t pid() const;

  // The sidecar's ends of the pipes asked for; using one that was not asked for is a bug.
  boost::asio::writable_pipe& stdin_pipe();
  boost::asio::readable_pipe& stdout_pipe();
  boost::asio::readable_pipe& stderr_pipe();

  // Waits through the event queue until the child has ended and reaps it. Cancellable.
  boost::asio::awaitable<Result<ChildExit>> wait();

  // Sends SIGKILL to a child that has not been reaped yet, then waits through the event queue
  // until it is gone and reaps it. The thread is never blocked: a child that takes long to die
  // (one in uninterruptible sleep) delays only this flow, which SIGTERM or a deadline can still
  // drop; a child left behind then is reaped when the sidecar exits.
  boost::asio::awaitable<void> kill_and_reap();

 private:
  struct State;
  explicit ChildProcess(std::unique_ptr<State> state);

  std::unique_ptr<State> state_;
};

}  // namespace vorn
