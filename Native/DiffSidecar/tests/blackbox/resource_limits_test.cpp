// The sidecar under the kernel's real limits, at the point where the blocking pool gets exactly one
// thread or none: a limit on tasks (only as root, which may run the sidecar as a user of its own)
// and a limit on the address space. A late request (its read needs a pool thread) is answered, or
// the process ends with status 1 and one line; SIGTERM while it waits ends it with its line; a Git
// child that cannot be started fails the open with its error code. Never a hang, never a signal.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <vector>

#include "hostile_root_fixture.h"

namespace vorn::blackbox {
namespace {

bool is_error_line(const std::string& err) {
  return err.starts_with("vorn-diff-sidecar: ") && err.find('\n') == err.size() - 1;
}

// Starts the sidecar through `launcher`, then, once it waits for its request, sends it `request`,
// or SIGTERM when that is empty. A sidecar that ends before it waits (it could not start the
// thread of its read) is left alone.
ProcessOutcome late_exchange(const std::vector<std::string>& launcher, const std::string& root,
                             const std::string& request) {
  SidecarProcess sidecar({"rpc", "--root", root, "--vorn", "/bin/false"}, {.launcher = launcher});
  if (sidecar.wait_until_blocked_reading()) {
    if (request.empty()) {
      sidecar.send_signal(SIGTERM);
    } else {
      sidecar.write_stdin(request);
      sidecar.close_stdin();
    }
  }
  return sidecar.wait_within(kHangBound);
}

const std::string kSigterm = "";

// The outcome is the handshake line, or status 1 with one line and nothing on standard output.
void expect_truthful(const ProcessOutcome& outcome) {
  ASSERT_FALSE(outcome.killed_at_bound);
  ASSERT_EQ(outcome.term_signal, 0);
  if (outcome.exit_status == 0) {
    EXPECT_EQ(answer_of(outcome.out), "handshake");
    EXPECT_EQ(outcome.err, "");
  } else {
    EXPECT_EQ(outcome.exit_status, 1);
    EXPECT_EQ(outcome.out, "");
    EXPECT_TRUE(is_error_line(outcome.err)) << outcome.err;
  }
}

using ResourceLimitsTest = HostileRootTest;

// The kernel counts the tasks of a user: the sidecar runs as a user that no other process has,
// so that with a limit of n it gets its main thread and n - 1 more.
TEST_F(ResourceLimitsTest, ALimitOnTasksLeavesEveryLateRequestAnsweredOrOneLine) {
  if (::geteuid() != 0) GTEST_SKIP() << "only root can run the sidecar as a user of its own";
  const int user = 1'000'000 + ::getpid();
  test::TempDirectory root;
  lay_out(root);
  for (const std::string& path : {root.path(), repo_.path()}) {
    for (const auto& entry : std::filesystem::recursive_directory_iterator(path)) {
      ASSERT_EQ(::lchown(entry.path().c_str(), user, user), 0);
    }
    ASSERT_EQ(::chown(path.c_str(), user, user), 0);
  }
  const struct {
    int tasks;
    std::string request;
    const char* answer;  // the answer, or nullptr for status 1 and `err`
    const char* err;
  } cases[] = {
      {1, handshake(), nullptr,
       "vorn-diff-sidecar: cannot start a thread: Resource temporarily unavailable (os error "
       "11)\n"},
      {2, handshake(), "handshake", ""},
      {2, kSigterm, nullptr, "vorn-diff-sidecar: RPC request was cancelled\n"},
      // The pool thread fits, Git does not.
      {2, open_staged(repo_.path()), "sessionOpenFailed", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::to_string(c.tasks) + " tasks: " + c.request);
    const std::string id = std::to_string(user);
    ProcessOutcome outcome =
        late_exchange({"/usr/bin/setpriv", "--reuid=" + id, "--regid=" + id, "--clear-groups",
                       "/usr/bin/prlimit", "--nproc=" + std::to_string(c.tasks), "--"},
                      root.path(), c.request);
    ASSERT_FALSE(outcome.killed_at_bound);
    EXPECT_EQ(outcome.exit_status, c.answer ? 0 : 1);
    EXPECT_EQ(outcome.err, c.err);
    if (c.answer) EXPECT_EQ(answer_of(outcome.out), c.answer);
  }
}

std::vector<std::string> address_space(long mebibytes) {
  return {"/usr/bin/prlimit", "--as=" + std::to_string(mebibytes << 20), "--"};
}

// From the smallest address space the program starts in (below it the kernel refuses the program
// itself), upwards one MiB at a time until a late request is answered: somewhere on the way the
// pool's first thread comes to fit. SIGTERM at that point ends the wait with its line.
TEST_F(ResourceLimitsTest, EveryAddressSpaceUpToTheFirstThreadEndsTruthfully) {
  test::TempDirectory root;
  constexpr long kLargest = 512;
  long smallest = 1;
  while (smallest < kLargest) {
    SidecarProcess handshake({"handshake"}, {.launcher = address_space(smallest)});
    if (handshake.wait_within(kHangBound).exit_status == 0) break;
    ++smallest;
  }
  ASSERT_LT(smallest, kLargest) << "the handshake never ran";

  long answered = smallest;
  for (; answered < smallest + 128; ++answered) {
    SCOPED_TRACE(std::to_string(answered) + " MiB");
    ProcessOutcome outcome = late_exchange(address_space(answered), root.path(), handshake());
    expect_truthful(outcome);
    if (outcome.exit_status == 0 || HasFailure()) break;
  }
  ASSERT_FALSE(HasFailure());
  ASSERT_LT(answered, smallest + 128) << "no late request was answered";
  ProcessOutcome cancelled = late_exchange(address_space(answered), root.path(), kSigterm);
  EXPECT_EQ(cancelled.exit_status, 1);
  EXPECT_EQ(cancelled.err, "vorn-diff-sidecar: RPC request was cancelled\n");
}

}  // namespace
}  // namespace vorn::blackbox
