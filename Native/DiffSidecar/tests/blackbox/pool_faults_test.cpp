// The blocking pool under faults, through the real program: a kernel that gives the process only
// so many threads, and an allocation failure injected in turn at each allocation that a pool step
// makes. The exit status tells the truth in every case: 0 only after one whole response line,
// otherwise 1 after one line on standard error; never a signal, never a hang.
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <string>

#include "hostile_root_fixture.h"

namespace vorn::blackbox {
namespace {

const std::string kPreload = std::string("LD_PRELOAD=") + VORN_POOL_FAULTS_PRELOAD_PATH;
// The request deadline of 10 s, and time to spare on a busy machine.
constexpr std::chrono::seconds kTimeoutBound{40};
// More than the pool allocations of one staged open; reaching it means the failure never stops.
constexpr int kMostInjections = 3000;
constexpr const char* kNoThread =
    "vorn-diff-sidecar: cannot start a thread: Resource temporarily unavailable (os error 11)\n";

bool is_response_line(const std::string& out) {
  return !out.empty() && out.find('\n') == out.size() - 1 && out.starts_with("{");
}

bool is_error_line(const std::string& err) {
  return err.starts_with("vorn-diff-sidecar: ") && err.find('\n') == err.size() - 1;
}

// The environment of a sidecar whose kernel refuses every thread after the first `threads`.
std::vector<std::string> with_threads(int threads) {
  return {kPreload, "VORN_TEST_MOST_THREADS=" + std::to_string(threads)};
}

using PoolFaultTest = HostileRootTest;

// The request comes once the sidecar waits for it, so that its read needs a pool thread.
TEST_F(PoolFaultTest, ALateRequestIsAnsweredWithTheThreadsThereAreOrFailsWithOneLine) {
  const struct {
    int threads;
    bool open;  // a staged open, else a handshake
    const char* answer;
  } cases[] = {
      {0, false, nullptr},  // no thread at all: the read cannot start, and no request comes
      {1, false, "handshake"},
      {1, true, "sessionOpened"},  // every pool step of the open on the one thread
      {2, true, "sessionOpened"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.threads) + " threads, " + (c.open ? "open" : "handshake"));
    test::TempDirectory dir;
    lay_out(dir);
    SidecarProcess sidecar({"rpc", "--root", dir.path(), "--vorn", tool_},
                           {.environment = with_threads(c.threads)});
    if (c.answer != nullptr) {
      sidecar.wait_until_blocked_reading();
      sidecar.write_stdin(c.open ? open_staged(repo_.path()) : handshake());
      sidecar.close_stdin();
    }
    ProcessOutcome outcome = sidecar.wait_within(kHangBound);
    ASSERT_FALSE(outcome.killed_at_bound);
    if (c.answer == nullptr) {
      EXPECT_EQ(outcome.exit_status, 1);
      EXPECT_EQ(outcome.err, kNoThread);
      EXPECT_EQ(outcome.out, "");
    } else {
      EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
      EXPECT_EQ(answer_of(outcome.out), c.answer);
    }
  }
}

TEST_F(PoolFaultTest, SigtermEndsTheWaitForALateRequestOnTheOnlyThread) {
  test::TempDirectory dir;
  SidecarProcess sidecar({"rpc", "--root", dir.path(), "--vorn", tool_},
                         {.environment = with_threads(1)});
  sidecar.wait_until_blocked_reading();
  sidecar.send_signal(SIGTERM);
  ProcessOutcome outcome = sidecar.wait_within(kHangBound);
  EXPECT_FALSE(outcome.killed_at_bound);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.err, "vorn-diff-sidecar: RPC request was cancelled\n");
}

TEST_F(PoolFaultTest, OneThreadAnswersACompleteRequestWhoseInputStaysOpen) {
  test::TempDirectory dir;
  SidecarProcess sidecar({"rpc", "--root", dir.path(), "--vorn", tool_},
                         {.environment = with_threads(1)});
  sidecar.wait_until_blocked_reading();
  sidecar.write_stdin(handshake());
  // Standard input stays open: the read never ends by itself and is abandoned at the deadline,
  // still holding the one thread; the reply is written on the main flow.
  ProcessOutcome outcome = sidecar.wait_within(kTimeoutBound);
  EXPECT_FALSE(outcome.killed_at_bound);
  EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
  EXPECT_EQ(answer_of(outcome.out), "requestTimeout");
}

// After the deadline the requestTimeout line meets a full pipe while the abandoned read still
// blocks its thread: the write needs a thread of its own.
TEST_F(PoolFaultTest, AResponseWriteThatNeedsAThreadTheKernelRefusesFailsWithOneLine) {
  test::TempDirectory dir;
  TestPipe output;
  output.fill();  // the host reads nothing: the response write would block
  SidecarProcess sidecar({"rpc", "--root", dir.path(), "--vorn", tool_},
                         {.stdout_fd = output.write_end, .environment = with_threads(1)});
  output.close_write_end();
  sidecar.wait_until_blocked_reading();
  sidecar.write_stdin(handshake());
  ProcessOutcome outcome = sidecar.wait_within(kTimeoutBound);
  EXPECT_FALSE(outcome.killed_at_bound);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.err, kNoThread);
}

TEST_F(PoolFaultTest, TwoThreadsEndByTermWhileTheResponseWriteIsBlocked) {
  test::TempDirectory dir;
  TestPipe output;
  output.fill();  // the host reads nothing: the response write blocks
  SidecarProcess sidecar({"rpc", "--root", dir.path(), "--vorn", tool_},
                         {.stdout_fd = output.write_end, .environment = with_threads(2)});
  output.close_write_end();
  sidecar.wait_until_blocked_reading();
  sidecar.write_stdin(handshake());
  // After the deadline the requestTimeout line is being written while the read still blocks.
  sidecar.wait_until_blocked_writing(kTimeoutBound);
  sidecar.send_signal(SIGTERM);
  ProcessOutcome outcome = sidecar.wait_within(kHangBound);
  EXPECT_FALSE(outcome.killed_at_bound);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.err, "vorn-diff-sidecar: RPC request was cancelled\n");
}

TEST_F(PoolFaultTest, AnAllocationFailureAtEachPoolStepEndsTruthfully) {
  int injected = 0;
  for (int failing = 1; failing <= kMostInjections; ++failing) {
    test::TempDirectory dir;
    lay_out(dir);
    const std::string marker = dir.path("injected.marker");
    SidecarProcess sidecar(
        {"rpc", "--root", dir.path(), "--vorn", tool_},
        {.environment = {kPreload, "VORN_TEST_FAIL_POOL_ALLOCATION=" + std::to_string(failing),
                         "VORN_TEST_FAIL_MARKER=" + marker}});
    sidecar.write_stdin(open_staged(repo_.path()));
    sidecar.close_stdin();
    ProcessOutcome outcome = sidecar.wait_within(kHangBound);
    SCOPED_TRACE("allocation " + std::to_string(failing) + " fails");
    ASSERT_FALSE(outcome.killed_at_bound);
    ASSERT_EQ(outcome.term_signal, 0);
    if (outcome.exit_status == 0) {
      ASSERT_TRUE(is_response_line(outcome.out)) << outcome.out;
      ASSERT_EQ(outcome.err, "");
    } else {
      ASSERT_EQ(outcome.exit_status, 1);
      ASSERT_EQ(outcome.out, "");
      ASSERT_TRUE(is_error_line(outcome.err)) << outcome.err;
    }
    if (!dir.exists("injected.marker")) {
      // The pool made fewer allocations than `failing`: this run saw no failure at all.
      EXPECT_EQ(answer_of(outcome.out), "sessionOpened");
      break;
    }
    ++injected;
  }
  // Some pool step allocates in every open: the grant's read, the patch's writes.
  EXPECT_GT(injected, 10);
  EXPECT_LT(injected, kMostInjections);
}

}  // namespace
}  // namespace vorn::blackbox
