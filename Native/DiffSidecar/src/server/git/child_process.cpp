// Starting and ending child processes with Boost.Process v2, with our own close-on-exec pipes.
//
// Boost.Process would make the pipes itself, but it creates them without close-on-exec and sets
// the flag afterwards; we make them close-on-exec at once and hand the child's ends over as plain
// descriptors, which the child receives through dup2 (dup2 clears the flag on the copy only).
// Boost.Process's own destructor kills and then waits; we want a drop that does not wait, so a
// dropped child is killed here and then detached from Boost's handle. Boost 1.81 also fails to
// close inherited descriptors that lie below its own exec-error pipe, so the child marks every
// descriptor above standard error close-on-exec itself before exec. The child also puts every
// signal back to its default action and unblocks all of them, since a fork copies the sidecar's
// own settings (SIGPIPE ignored, for one) and exec keeps ignored and blocked signals.
#define BOOST_PROCESS_USE_STD_FS 1

#include "server/git/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/use_awaitable.hpp>
// Boost.Process 1.81 names boost::optional without including it when it uses std::filesystem.
#include <boost/optional.hpp>
// clang-format off
#include <boost/process/v2/process.hpp>
#include <boost/process/v2/stdio.hpp>
// clang-format on
#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <optional>
#include <string_view>
#include <utility>

#include "common/file_io.h"
#include "common/signal_mask.h"
#include "common/unique_fd.h"
#include "platform/child_descriptors.h"
#include "platform/close_on_exec_pipe.h"
#include "platform/os_error.h"

namespace vorn {

namespace asio = boost::asio;

namespace bp = boost::process::v2;

namespace {

struct PipeEnds {
  UniqueFd read;
  UniqueFd write;
};

Result<PipeEnds> make_pipe() {
  int fds[2];
  if (auto made = make_close_on_exec_pipe(fds); !made) return failure(made.error());
  return PipeEnds{UniqueFd(fds[0]), UniqueFd(fds[1])};
}

// The program to execute: as given when it names a path, else the first executable regular file
// of that name in PATH, searched as execvp does (an empty entry is the working directory; without
// PATH, "/bin:/usr/bin").
Result<std::string> resolve_program(const std::string& program) {
  if (program.find('/') != std::string::npos) return program;
  if (program.empty()) return failure(os_error_text(ENOENT));
  const char* path = std::getenv("PATH");
  std::string_view entries = path ? path : "/bin:/usr/bin";
  int last_error = ENOENT;
  for (;;) {
    std::size_t colon = entries.find(':');
    std::string_view entry = entries.substr(0, colon);
    std::string candidate = entry.empty() ? program : std::string(entry) + "/" + program;
    struct stat status;
    if (::stat(candidate.c_str(), &status) == 0 && S_ISREG(status.st_mode)) {
      if (::access(candidate.c_str(), X_OK) == 0) return candidate;
      last_error = EACCES;
    }
    if (colon == std::string_view::npos) break;
    entries.remove_prefix(colon + 1);
  }
  return failure(os_error_text(last_error));
}

// Runs in the forked child, after the standard streams are in place: the child receives only
// those three descriptors, and the signal state of a fresh process.
struct PrepareChild {
  boost::system::error_code on_exec_setup(bp::posix::default_launcher&,
                                          const std::filesystem::path&, const char* const*) {
    close_inherited_descriptors_on_exec();
    reset_signals_in_child();
    return {};
  }
};

}  // namespace

bool ChildExit::exited_with(int code) const {
  return WIFEXITED(wait_status) && WEXITSTATUS(wait_status) == code;
}

struct ChildProcess::State {
  State(const asio::any_io_executor& executor)
      : stdin_pipe(executor), stdout_pipe(executor), stderr_pipe(executor) {}

  // True once the child has been reaped: its pid may then belong to another process and must not
  // be signalled. Boost records the status when its wait reaps the child.
  bool ended() const { return reaped || !bp::process_is_running(process->native_exit_code()); }

  std::optional<bp::process> process;
  pid_t pid = -1;
  bool reaped = false;
  bool kill_on_drop = false;
  asio::writable_pipe stdin_pipe;
  asio::readable_pipe stdout_pipe;
  asio::readable_pipe stderr_pipe;
};

Result<ChildProcess> ChildProcess::start(const asio::any_io_executor& executor,
                                         const ChildCommand& command) {
  // The child would see each text only up to its first NUL: a different program or argument.
  if (holds_nul(command.program) ||
      std::any_of(command.args.begin(), command.args.end(), holds_nul)) {
    return failure("an argument holds a NUL character");
  }
  auto program = resolve_program(command.program);
  if (!program) return failure(program.error());

  auto state = std::make_unique<State>(executor);

  UniqueFd null_device(::open("/dev/null", O_RDWR | O_CLOEXEC));
  if (null_device.get() < 0) return os_failure();

  // The child's ends stay open here only until the child has been started.
  UniqueFd child_ends[3];
  const StdioMode modes[3] = {command.stdin_mode, command.stdout_mode, command.stderr_mode};
  for (int stream = 0; stream < 3; ++stream) {
    if (modes[stream] == StdioMode::kNull) continue;
    auto ends = make_pipe();
    if (!ends) return failure(ends.error());
    boost::system::error_code ec;
    if (stream == 0) {
      child_ends[stream] = std::move(ends->read);
      state->stdin_pipe.assign(ends->write.release(), ec);
    } else {
      child_ends[stream] = std::move(ends->write);
      (stream == 1 ? state->stdout_pipe : state->stderr_pipe).assign(ends->read.release(), ec);
    }
    if (ec) return failure(ec.message());
  }
  auto child_fd = [&](int stream) {
    return child_ends[stream].get() >= 0 ? child_ends[stream].get() : null_device.get();
  };

  boost::system::error_code ec;
  std::optional<bp::process> launched;
  {
    // Until the child has reset them, the sidecar's signal handlers must not run in it.
    AllSignalsBlocked blocked;
    launched.emplace(bp::default_process_launcher()(
        executor, ec, std::filesystem::path(*program), command.args,
        bp::process_stdio{child_fd(0), child_fd(1), child_fd(2)}, PrepareChild{}));
  }
  if (ec) return failure(ec.message());
  bp::process& process = *launched;

  state->pid = process.id();
  state->process.emplace(std::move(process));
  state->kill_on_drop = command.kill_on_drop;
  return ChildProcess(std::move(state));
}

ChildProcess::ChildProcess(std::unique_ptr<State> state) : state_(std::move(state)) {}

ChildProcess::ChildProcess(ChildProcess&&) noexcept = default;

ChildProcess::~ChildProcess() {
  if (!state_ || !state_->process) return;
  if (state_->kill_on_drop && !state_->ended()) ::kill(state_->pid, SIGKILL);
  // Detached, Boost's handle neither kills nor waits; the pid stays ours until the sidecar exits.
  state_->process->detach();
}

pid_t ChildProcess::pid() const { return state_->pid; }

asio::writable_pipe& ChildProcess::stdin_pipe() { return state_->stdin_pipe; }
asio::readable_pipe& ChildProcess::stdout_pipe() { return state_->stdout_pipe; }
asio::readable_pipe& ChildProcess::stderr_pipe() { return state_->stderr_pipe; }

asio::awaitable<Result<ChildExit>> ChildProcess::wait() {
  if (state_->reaped) co_return failure("the child has already been waited for");
  auto [ec, status] = co_await state_->process->async_wait(asio::as_tuple(asio::use_awaitable));
  if (ec) co_return failure(ec.message());
  state_->reaped = true;
  // Boost hands over the exit code it decoded; the raw status is kept in the process object.
  co_return ChildExit{state_->process->native_exit_code()};
}

asio::awaitable<void> ChildProcess::kill_and_reap() {
  if (!state_ || !state_->process || state_->ended()) co_return;
  ::kill(state_->pid, SIGKILL);
  // A failed wait leaves nothing to do: the child is reaped when the sidecar exits.
  (void)co_await wait();
}

}  // namespace vorn
