// Child processes: what a child inherits, how it is ended, and the two collecting runs.
#include "server/git/child_process.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/detached.hpp>
#include <boost/asio/io_context.hpp>
#include <string>

#include "child_test_support.h"
#include "run_awaitable.h"
#include "server/git/collected_run.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using test::run_awaitable;

ChildCommand shell(const std::string& script) {
  ChildCommand command;
  command.program = "/bin/sh";
  command.args = {"-c", script};
  command.kill_on_drop = true;
  return command;
}

// Where the child's three standard descriptors lead.
constexpr const char* kDescribeStreams =
    "for n in 0 1 2; do readlink /proc/$$/fd/$n | cut -d: -f1; done";

TEST(ChildProcess, ChildReceivesOnlyItsStandardStreams) {
  // A descriptor the sidecar inherited without close-on-exec must not reach the child either.
  // The launcher closes the descriptors above those it opens for the start by itself; the ones
  // below are left to the child's own sweep. So the probe is the lowest free descriptor, taken
  // before the start, and any descriptor that leaks adds a number to the listing.
  int own = ::open("/dev/null", O_RDONLY);
  ASSERT_GE(own, 3);
  ASSERT_EQ(::fcntl(own, F_GETFD) & FD_CLOEXEC, 0);
  ChildCommand list = shell("");
  list.program = "/bin/ls";
  list.args = {"/proc/self/fd"};
  auto listed = run_awaitable(run_collected(list, 30s));
  ::close(own);
  ASSERT_TRUE(listed);
  EXPECT_EQ(listed->output, "0\n1\n2\n3\n");  // 3 is the directory ls itself is reading
}

TEST(ChildProcess, CollectedRunPipesBothOutputsAndReadsNothing) {
  auto collected = run_awaitable(run_collected(shell(kDescribeStreams), 30s));
  ASSERT_TRUE(collected);
  EXPECT_EQ(collected->output, "/dev/null\npipe\npipe\n");
}

TEST(ChildProcess, InputRunFeedsAPipeAndLeavesStandardErrorOnTheNullDevice) {
  auto collected = run_awaitable(run_with_input(shell(kDescribeStreams), ""));
  ASSERT_TRUE(collected);
  EXPECT_EQ(collected->output, "pipe\npipe\n/dev/null\n");
}

TEST(ChildProcess, InputIsFedWhileOutputIsRead) {
  // Far more than both pipe buffers hold: feeding first and reading afterwards would deadlock.
  std::string input(4 << 20, 'x');
  for (std::size_t i = 0; i < input.size(); i += 100) input[i] = '\n';
  auto collected = run_awaitable(run_with_input(shell("cat"), input));
  ASSERT_TRUE(collected);
  EXPECT_TRUE(collected->exit.exited_with(0));
  EXPECT_EQ(collected->output, input);
}

TEST(ChildProcess, ExitStatusIsReported) {
  struct Case {
    const char* script;
    int status;
    bool exited;
  };
  const Case kCases[] = {{"exit 0", 0, true}, {"exit 1", 1, true}, {"kill -9 $$", 0, false}};
  for (const Case& c : kCases) {
    auto collected = run_awaitable(run_collected(shell(c.script), 30s));
    ASSERT_TRUE(collected) << c.script;
    EXPECT_EQ(collected->exit.exited_with(c.status), c.exited) << c.script;
  }
}

TEST(ChildProcess, CollectedRunFailsAtItsTimeLimit) {
  auto collected = run_awaitable(run_collected(shell("exec sleep 60"), 100ms));
  EXPECT_FALSE(collected);
}

TEST(ChildProcess, DroppedChildIsKilledWithoutWaiting) {
  boost::asio::io_context io;
  pid_t pid;
  {
    auto child = ChildProcess::start(io.get_executor(), shell("exec sleep 60"));
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  EXPECT_FALSE(test::process_is_gone(pid));  // killed, but left for the sidecar's exit
  EXPECT_TRUE(test::reaped_after_sigkill(pid));
}

TEST(ChildProcess, DroppedChildWithoutKillOnDropKeepsRunning) {
  boost::asio::io_context io;
  ChildCommand command = shell("exec sleep 60");
  command.kill_on_drop = false;
  pid_t pid;
  {
    auto child = ChildProcess::start(io.get_executor(), command);
    ASSERT_TRUE(child);
    pid = child->pid();
  }
  int status = 0;
  EXPECT_EQ(::waitpid(pid, &status, WNOHANG), 0);  // still running
  ::kill(pid, SIGKILL);
  EXPECT_TRUE(test::reaped_after_sigkill(pid));
}

TEST(ChildProcess, KillAndReapReapsTheChild) {
  boost::asio::io_context io;
  auto child = ChildProcess::start(io.get_executor(), shell("exec sleep 60"));
  ASSERT_TRUE(child);
  // Reaped through the event queue of the child's own context.
  boost::asio::co_spawn(io, child->kill_and_reap(), boost::asio::detached);
  io.run();
  EXPECT_TRUE(test::process_is_gone(child->pid()));
}

}  // namespace
}  // namespace vorn
