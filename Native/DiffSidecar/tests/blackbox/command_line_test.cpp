// The command line and the start-up checks of the built program: every usage and
// "unexpected argument" failure, the diff-root checks, and --process-group-ready.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "sidecar_process.h"

namespace vorn::blackbox {
namespace {

// Every case sends this request; in the failure cases stdout must stay empty, so it is never
// answered.
const std::string kHandshakeRequest = R"({"id":"cl","version":1,"method":"protocolHandshake"})";
const std::string kHandshakeLine =
    R"({"id":"cl","version":1,"result":{"type":"handshake","value":{"protocolVersion":1,)"
    R"("capabilities":["resource.stream","transport.webkit","transport.stdio"]}},"error":null})"
    "\n";
// With --process-group-ready, this line is written to stderr.
constexpr const char* kReadyLine = "vorn-diff-sidecar-process-group-ready\n";

class CommandLineProcess : public testing::Test {
 protected:
  test::TempDirectory root_;
};

// Each bad command line gives nothing on stdout, one message on stderr prefixed
// "vorn-diff-sidecar: ", and exit status 1.
TEST_F(CommandLineProcess, Failures) {
  struct Case {
    std::vector<std::string> arguments;
    std::string message;
  };
  const std::string& root = root_.path();
  // The command word is case-sensitive. "--root=value" is not accepted. A trailing "--root" with
  // no value counts as missing. In {"rpc","--root","--vorn","/t"}, "--root" takes "--vorn" as its
  // value, which leaves "/t" unexpected. An empty argument is reported with nothing after the
  // colon.
  const Case kCases[] = {
      {{}, "usage: vorn-diff-sidecar <rpc|handshake>"},
      {{"RPC", "--root", root, "--vorn", "/t"}, "usage: vorn-diff-sidecar <rpc|handshake>"},
      {{"--root", root}, "usage: vorn-diff-sidecar <rpc|handshake>"},
      {{"handshake", "extra"}, "unexpected argument: extra"},
      {{"handshake", "--root", root}, "unexpected argument: --root"},
      {{"rpc"}, "rpc requires --root"},
      {{"rpc", "--vorn", "/t"}, "rpc requires --root"},
      {{"rpc", "--root", root, "--vorn", "/t", "--root"}, "rpc requires --root"},
      {{"rpc", "--root", root}, "rpc requires --vorn"},
      {{"rpc", "--root", "--vorn", "/t"}, "unexpected argument: /t"},
      {{"rpc", "--unknown"}, "unexpected argument: --unknown"},
      {{"rpc", "--root=" + root, "--vorn", "/t"}, "unexpected argument: --root=" + root},
      {{"rpc", "--root", root, "--vorn", "/t", ""}, "unexpected argument: "},
      {{"rpc", "rpc", "--root", root, "--vorn", "/t"}, "unexpected argument: rpc"},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(testing::PrintToString(test.arguments));
    ProcessOutcome outcome = run_sidecar(test.arguments, kHandshakeRequest);
    EXPECT_EQ(outcome.out, "");
    EXPECT_EQ(outcome.err, "vorn-diff-sidecar: " + test.message + "\n");
    EXPECT_EQ(outcome.exit_status, 1);
  }
}

TEST_F(CommandLineProcess, DiffRoots) {
  auto directory = [&](const char* name, mode_t mode) {
    std::string path = root_.path(name);
    // mkdir's mode is masked by the umask, so the exact mode is set afterwards with chmod.
    EXPECT_EQ(mkdir(path.c_str(), 0700), 0);
    EXPECT_EQ(chmod(path.c_str(), mode), 0);
    return path;
  };
  std::string good = directory("good", 0700);
  std::string link = root_.path("link");
  ASSERT_EQ(symlink(good.c_str(), link.c_str()), 0);
  std::string file = root_.path("file");
  std::ofstream(file) << "x";

  struct Case {
    std::string root;
    std::string error;  // empty: accepted
  };
  // The sticky bit (01700) is accepted alongside 0700. A symlink to a good directory is accepted.
  // A missing root reports the system's error text ending in "(os error 2)".
  const Case kCases[] = {
      {good, ""},
      {directory("sticky", 01700), ""},
      {link, ""},  // followed to a proper directory
      {directory("open", 0755), "diff root permissions must be 0700"},
      {file, "diff root is not a directory"},
      {root_.path("missing"), "No such file or directory (os error 2)"},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.root);
    ProcessOutcome outcome =
        run_sidecar({"rpc", "--root", test.root, "--vorn", "/t"}, kHandshakeRequest);
    if (test.error.empty()) {
      EXPECT_EQ(outcome.out, kHandshakeLine);
      EXPECT_EQ(outcome.err, "");
      EXPECT_EQ(outcome.exit_status, 0);
    } else {
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err, "vorn-diff-sidecar: " + test.error + "\n");
      EXPECT_EQ(outcome.exit_status, 1);
    }
  }
}

TEST_F(CommandLineProcess, ProcessGroupReadyComesBeforeTheDiffRootCheck) {
  // 0755 makes the diff-root check fail. The ready line still comes first on stderr, which shows
  // it is written before that check.
  ASSERT_EQ(chmod(root_.path().c_str(), 0755), 0);
  ProcessOutcome outcome = run_sidecar(
      {"rpc", "--process-group-ready", "--root", root_.path(), "--vorn", "/t"}, kHandshakeRequest);
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err,
            std::string(kReadyLine) + "vorn-diff-sidecar: diff root permissions must be 0700\n");
  EXPECT_EQ(outcome.exit_status, 1);
}

// The ready flag works in any position. After the line appears, the sidecar's process group id
// equals its pid and differs from the test's group, so it leads a new group. It still answers the
// handshake, and the ready line is all that it writes to stderr.
TEST_F(CommandLineProcess, ProcessGroupReadyLeadsItsOwnGroup) {
  SidecarProcess sidecar({"rpc", "--root", root_.path(), "--vorn", "/t", "--process-group-ready"});
  EXPECT_EQ(sidecar.read_stderr_until(kReadyLine), kReadyLine);
  EXPECT_EQ(getpgid(sidecar.pid()), sidecar.pid());
  EXPECT_NE(getpgid(sidecar.pid()), getpgrp());
  sidecar.write_stdin(kHandshakeRequest);
  sidecar.close_stdin();
  ProcessOutcome outcome = sidecar.wait();
  EXPECT_EQ(outcome.out, kHandshakeLine);
  EXPECT_EQ(outcome.err, kReadyLine);
  EXPECT_EQ(outcome.exit_status, 0);
}

}  // namespace
}  // namespace vorn::blackbox
