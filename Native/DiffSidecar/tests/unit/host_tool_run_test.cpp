// Host-tool runs against fake tools written by the test: argument vectors, what counts as
// success, the time limit and abandonment.
#include "server/git/host_tool_run.h"

#include <gtest/gtest.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/experimental/awaitable_operators.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <cstdlib>
#include <string>
#include <vector>

#include "child_test_support.h"
#include "run_awaitable.h"
#include "support/temp_directory.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using namespace boost::asio::experimental::awaitable_operators;
using test::run_awaitable;

// Default limit for runs that should end by themselves, long enough that running out of time is
// never why one of them passes or fails.
constexpr auto kLongLimit = 30s;

class HostToolRunTest : public testing::Test {
 protected:
  // A fake tool that runs `body` with /bin/sh; returns its path.
  std::string tool(const std::string& body) {
    // Each call writes the same name, so a later call overwrites the earlier script; the case loop
    // below depends on each run finishing before the next tool is written.
    std::string path = dir_.path("vorn-tool");
    test::write_script(path, body);
    return path;
  }

  Result<std::string> run(const std::string& program, std::vector<std::string> args = {},
                          std::chrono::steady_clock::duration limit = kLongLimit) {
    // Returns the Result of run_host_tool once it completes: a value holds the tool's standard
    // output, and an error means the run did not succeed.
    return run_awaitable(run_host_tool(program, std::move(args), limit));
  }

  test::TempDirectory dir_;
};

TEST_F(HostToolRunTest, PassesEachArgumentAsOneElement) {
  std::string recorded = dir_.path("argv");
  // The script writes every argument it received followed by a NUL byte, so boundaries survive
  // empty values and embedded newlines; for example {"a", ""} is recorded as "a\0\0".
  std::string program =
      tool("for a in \"$@\"; do printf '%s\\0' \"$a\"; done > '" + recorded + "'\n");
  const std::vector<std::string> kArgs = {
      "__diff-viewer-refs",
      "--repo",
      "/tmp/a repo with spaces",
      "--base",
      "",                 // an empty value stays one (empty) argument
      "it's \"quoted\"",  // nothing is quoted or unquoted on the way
      "$HOME; rm -rf x",  // no shell sees it
      "line\nbreak",
      "*",
  };
  ASSERT_TRUE(run(program, kArgs));
  std::string expected;
  // Builds the same NUL-terminated concatenation, so any argument that was split, merged or
  // rewritten changes the comparison.
  for (const std::string& arg : kArgs) expected += arg + '\0';
  EXPECT_EQ(test::read_file(recorded), expected);
}

TEST_F(HostToolRunTest, SuccessOnlyOnExitStatusZero) {
  struct Case {
    const char* body;
    bool succeeds;
  };
  // The last case shows that text on standard error does not turn exit status 0 into a failure,
  // and the second that well-formed output does not rescue a non-zero status.
  const Case kCases[] = {
      {"printf '{\"groups\":[]}'; exit 0\n", true},
      {"printf '{\"groups\":[]}'; exit 1\n", false},  // valid output does not save it
      {"exit 2\n", false},
      {"kill -9 $$\n", false},  // death by a signal
      {"printf 'out'; printf 'noise' >&2; exit 0\n", true},
  };
  for (const Case& c : kCases) {
    auto output = run(tool(c.body));
    EXPECT_EQ(output.has_value(), c.succeeds) << c.body;
  }
}

TEST_F(HostToolRunTest, GivesStandardOutputAndIgnoresStandardError) {
  // More than a pipe's buffer on both streams: neither may block the other.
  std::string program = tool(
      "i=0; while [ $i -lt 20000 ]; do echo \"err line $i\" >&2; echo \"out line $i\"; "
      "i=$((i+1)); done\n");
  auto output = run(program);
  ASSERT_TRUE(output) << output.error();
  std::string expected;
  // 20000 lines on each stream exceed a pipe's buffer, so a run that drained only one stream would
  // stall until the limit instead of returning this text.
  for (int i = 0; i < 20000; ++i) expected += "out line " + std::to_string(i) + "\n";
  EXPECT_EQ(*output, expected);
}

TEST_F(HostToolRunTest, StandardInputIsTheNullDevice) {
  // `cat` reads until end of input, so it returns at once only if descriptor 0 ends immediately;
  // readlink then names what that descriptor is.
  auto output = run(tool("cat; readlink /proc/self/fd/0\n"));
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, "/dev/null\n");
}

TEST_F(HostToolRunTest, InheritsTheEnvironment) {
  ::setenv("VORN_HOST_TOOL_TEST", "inherited value", 1);
  // The variable exists only around this run, so the tool can see it only by inheriting the
  // environment.
  auto output = run(tool("printf '%s' \"$VORN_HOST_TOOL_TEST\"\n"));
  ::unsetenv("VORN_HOST_TOOL_TEST");
  ASSERT_TRUE(output);
  EXPECT_EQ(*output, "inherited value");
}

TEST_F(HostToolRunTest, ProgramWithoutSlashIsLookedUpInPath) {
  tool("printf found\n");
  // Saved so that PATH can be restored; the test directory goes first so the fake tool is found
  // ahead of any other program with that name.
  std::string saved_path = std::getenv("PATH") ? std::getenv("PATH") : "";
  ::setenv("PATH", (dir_.path() + ":" + saved_path).c_str(), 1);
  auto found = run("vorn-tool");
  // A name found in no PATH entry must give an error rather than output.
  auto missing = run("vorn-tool-that-does-not-exist");
  ::setenv("PATH", saved_path.c_str(), 1);
  ASSERT_TRUE(found);
  EXPECT_EQ(*found, "found");
  EXPECT_FALSE(missing);
}

TEST_F(HostToolRunTest, ProgramThatCannotBeStartedFails) {
  EXPECT_FALSE(run(dir_.path("missing-tool")));
  std::string not_executable = dir_.path("plain-file");
  // Written as a plain file rather than through write_script, so starting it fails even though it
  // begins like a script.
  test::write_file(not_executable, "#!/bin/sh\n");
  EXPECT_FALSE(run(not_executable));
}

TEST_F(HostToolRunTest, ToolThatNeverEndsIsKilledAtTheLimit) {
  test::PidPipe pid_pipe(dir_.path("pid"));
  // The shell reports its own pid and then execs sleep, which keeps that pid, so the pid read back
  // names the process the limit must kill.
  std::string program = tool("echo $$ > '" + pid_pipe.path() + "'\nexec sleep 60\n");
  auto [output, pid] = run_awaitable([&]() -> boost::asio::awaitable<std::pair<bool, pid_t>> {
    std::vector<std::string> no_args;
    // The 500ms limit runs out long before `sleep 60` ends; the pid is read afterwards, since the
    // script wrote it at startup.
    auto result = co_await run_host_tool(program, std::move(no_args), 500ms);
    pid_t pid = co_await pid_pipe.read_pid();
    co_return std::pair(result.has_value(), pid);
  }());
  EXPECT_FALSE(output);
  EXPECT_TRUE(test::reaped_after_sigkill(pid));
}

TEST_F(HostToolRunTest, AbandonedRunKillsItsTool) {
  test::PidPipe pid_pipe(dir_.path("pid"));
  std::string program = tool("echo $$ > '" + pid_pipe.path() + "'\nexec sleep 60\n");
  // The run loses a race against the tool's own pid report, so its frame is dropped while the
  // tool is still running.
  auto outcome =
      run_awaitable([&]() -> boost::asio::awaitable<std::variant<Result<std::string>, pid_t>> {
        std::vector<std::string> no_args;
        // The `||` operator finishes with whichever side completes first and cancels the other;
        // read_pid wins while the tool sleeps, so the run is abandoned mid-flight.
        co_return co_await (run_host_tool(program, std::move(no_args), kLongLimit) ||
                            pid_pipe.read_pid());
      }());
  // Index 1 means the pid report won the race, not the run.
  ASSERT_EQ(outcome.index(), 1u);
  EXPECT_TRUE(test::reaped_after_sigkill(std::get<1>(outcome)));
}

}  // namespace
}  // namespace vorn
