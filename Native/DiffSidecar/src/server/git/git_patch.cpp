// `write_git_patch`: Git's diff streamed from its pipe into the temporary patch.
//
// The main diff is never held whole: `copy_into_patch` moves it into the file and stops Git's run
// at the byte that would cross the patch limit. Untracked files follow one at a time, each buffered
// whole (at most its cap) so that a file that does not fit leaves no trace. Every streamed run
// races a deadline; when a run fails after its Git started, Git is killed and reaped before the
// failure is returned.
#include "server/git/git_patch.h"

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/error.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <type_traits>
#include <utility>
#include <variant>

#include "server/git/git_diff.h"
#include "server/git/patch_copy.h"
#include "server/git/patch_file.h"
#include "server/git/run_deadline.h"

namespace vorn {

namespace asio = boost::asio;

using namespace boost::asio::experimental::awaitable_operators;

namespace {

constexpr auto kAsTuple = asio::as_tuple(asio::use_awaitable);

// Moves Git's standard output into `file`, then waits for Git's exit status 0.
asio::awaitable<Status> copy_main_diff(ChildProcess& git, PatchFile& file, PatchBudget& budget,
                                       std::size_t chunk_size) {
  auto copied = co_await copy_into_patch(git.stdout_pipe(), file, budget, chunk_size);
  if (!copied) co_return copied;
  auto exit = co_await git.wait();
  if (!exit) co_return failure("waiting for git diff: " + exit.error());
  if (!exit->exited_with(0)) co_return failure("git diff did not exit with status 0");
  co_return Status{};
}

// Reads Git's output whole while it stays within `cap` bytes, then waits for Git to end with
// status 0 or 1 (`diff --no-index` says 1 when the files differ).
asio::awaitable<Result<std::string>> collect_untracked_diff(ChildProcess& git, std::size_t cap,
                                                            std::size_t read_chunk) {
  std::string output;
  std::string chunk(read_chunk, '\0');
  for (;;) {
    auto [ec, count] = co_await git.stdout_pipe().async_read_some(asio::buffer(chunk), kAsTuple);
    if (ec == asio::error::eof) break;
    if (ec) co_return failure(ec.message());
    if (count > cap - output.size()) co_return failure("larger than its cap");
    output.append(chunk.data(), count);
  }
  auto exit = co_await git.wait();
  if (!exit) co_return failure(exit.error());
  if (!exit->exited_with(0) && !exit->exited_with(1)) co_return failure("exit status");
  co_return output;
}

// A streamed run: `git -C <root> <args>` with its output on a pipe and standard error on the null
// device, handed to `consume` under a deadline counted from the start.
template <typename Consume,
          typename Value = typename std::invoke_result_t<Consume&, ChildProcess&>::value_type>
asio::awaitable<Value> streamed_git_run(const std::string& root, std::vector<std::string> args,
                                        std::chrono::steady_clock::duration time_limit,
                                        Consume consume) {
  ChildCommand command = git_command_in(root, std::move(args));
  command.stdout_mode = StdioMode::kPipe;
  auto executor = co_await asio::this_coro::executor;
  auto git = ChildProcess::start(executor, command);
  if (!git) co_return Value(failure("starting git: " + git.error()));

  asio::steady_timer deadline = start_run_deadline(executor, command, time_limit);
  auto outcome = co_await (consume(*git) || deadline.async_wait(kAsTuple));
  Value result = outcome.index() == 0 ? std::get<0>(std::move(outcome))
                                      : Value(failure("the time limit passed"));
  if (!result) co_await git->kill_and_reap();
  co_return result;
}

asio::awaitable<Status> append_untracked_diffs(const std::string& root, PatchFile& file,
                                               PatchBudget& budget, const GitLimits& limits) {
  auto names = co_await list_untracked_files(root, limits);
  if (!names) co_return Status{};
  for (std::string& name : *names) {
    std::uint64_t cap = std::min<std::uint64_t>(limits.untracked_diff_limit, budget.left());
    // Every diff has a header, so nothing more can fit once the patch is full.
    if (cap == 0) break;
    std::vector<std::string> args = {"diff",      "--no-ext-diff", "--no-color",
                                     "--binary",  "--no-index",    "--",
                                     "/dev/null", std::move(name)};
    auto collect = [&](ChildProcess& git) {
      return collect_untracked_diff(git, static_cast<std::size_t>(cap), limits.read_chunk);
    };
    auto diff = co_await streamed_git_run(root, std::move(args), limits.run_time_limit, collect);
    // A file whose diff cannot be had is left out; the others go on.
    if (!diff) continue;
    std::size_t length = diff->size();
    auto data = std::make_shared<const std::string>(std::move(*diff));
    auto written = co_await file.write(std::move(data), length);
    if (!written) co_return failure("writing the patch: " + written.error());
    budget.written += length;
  }
  co_return Status{};
}

asio::awaitable<Status> fill_patch(const DiffSource& source, const std::string& root,
                                   std::vector<std::string> args, PatchFile& file,
                                   std::uint64_t patch_limit, const GitLimits& limits) {
  PatchBudget budget;
  budget.limit = patch_limit;
  auto copy = [&](ChildProcess& git) {
    return copy_main_diff(git, file, budget, limits.read_chunk);
  };
  auto main_diff = co_await streamed_git_run(root, std::move(args), limits.run_time_limit, copy);
  if (!main_diff) co_return main_diff;
  if (std::holds_alternative<UnstagedSource>(source)) {
    auto untracked = co_await append_untracked_diffs(root, file, budget, limits);
    if (!untracked) co_return untracked;
  }
  co_return co_await file.close();
}

}  // namespace

asio::awaitable<Status> write_git_patch(DiffSource source, std::string root, PatchFile file,
                                        std::uint64_t patch_limit, GitLimits limits) {
  auto selection = co_await diff_selection_arguments(source, root, limits);
  if (!selection) co_return failure("the source selects no diff");
  std::vector<std::string> args = {"diff", "--no-ext-diff", "--no-color", "--binary"};
  args.insert(args.end(), selection->begin(), selection->end());
  co_return co_await fill_patch(source, root, std::move(args), file, patch_limit, limits);
}

}  // namespace vorn
