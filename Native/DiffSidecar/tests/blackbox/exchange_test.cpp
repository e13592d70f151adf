// The request exchange of the built program, driven as the host drives it: the handshake mode,
// the envelope replies, the size and time limits of the read, a closed standard output, and
// SIGTERM before, during and outside the exchange.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "sidecar_process.h"
#include "support/file_size_limit.h"
#include "support/temp_directory.h"

namespace vorn::blackbox {
namespace {

constexpr std::size_t kRequestLimit = 1'048'576;

std::string handshake_line(const std::string& id) {
  return R"({"id":")" + id +
         R"(","version":1,"result":{"type":"handshake","value":{"protocolVersion":1,)"
         R"("capabilities":["resource.stream","transport.webkit","transport.stdio"]}},)"
         R"("error":null})"
         "\n";
}

std::string error_line(const std::string& id, const std::string& code, const std::string& message) {
  return R"({"id":")" + id + R"(","version":1,"result":null,"error":{"code":")" + code +
         R"(","message":")" + message + "\"}}\n";
}

std::string invalid_line(const std::string& reader_message) {
  return error_line("__vorn_untrusted_request__", "invalidRequest",
                    "Invalid RPC request: " + reader_message);
}

void expect_answered(const ProcessOutcome& outcome, const std::string& line) {
  EXPECT_EQ(outcome.out, line);
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.exit_status, 0);
}

void expect_failed(const ProcessOutcome& outcome, const std::string& message) {
  EXPECT_EQ(outcome.out, "");
  EXPECT_EQ(outcome.err, "vorn-diff-sidecar: " + message + "\n");
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(outcome.term_signal, 0);
}

const std::string kHandshakeRequest = R"({"id":"req-1","version":1,"method":"protocolHandshake"})";

class Exchange : public testing::Test {
 protected:
  std::vector<std::string> rpc() const {
    return {"rpc", "--root", root_.path(), "--vorn", "/bin/false"};
  }
  test::TempDirectory root_;
};

TEST(HandshakeMode, PrintsTheHandshakeWhateverStandardInputHolds) {
  {
    SidecarProcess closed({"handshake"}, SpawnOptions{.close_stdin = true});
    expect_answered(closed.wait(), handshake_line("handshake"));
  }
  {
    SidecarProcess open_and_empty({"handshake"});  // never closed: it is not read
    expect_answered(open_and_empty.wait(), handshake_line("handshake"));
  }
  expect_answered(run_sidecar({"handshake"}, kHandshakeRequest), handshake_line("handshake"));
  expect_answered(run_sidecar({"handshake"}, "not json at all"), handshake_line("handshake"));
}

TEST_F(Exchange, ProtocolHandshake) {
  expect_answered(run_sidecar(rpc(), kHandshakeRequest), handshake_line("req-1"));
  // White space after the request is allowed; a newline does not end it early.
  expect_answered(run_sidecar(rpc(), "\n " + kHandshakeRequest + " \r\n\t\n"),
                  handshake_line("req-1"));
}

TEST_F(Exchange, ClosedStandardInputIsAnEmptyRequest) {
  SidecarProcess sidecar(rpc(), SpawnOptions{.close_stdin = true});
  expect_answered(sidecar.wait(), invalid_line("EOF while parsing a value at line 1 column 0"));
}

TEST_F(Exchange, Replies) {
  struct Case {
    std::string request;
    std::string line;
  };
  const Case kCases[] = {
      {"", invalid_line("EOF while parsing a value at line 1 column 0")},
      {kHandshakeRequest + kHandshakeRequest,
       invalid_line("trailing characters at line 1 column 56")},
      {kHandshakeRequest + "\n{}\n", invalid_line("trailing characters at line 2 column 1")},
      // Read, then answered by the executor with the request's own id.
      {R"({"id":"v2","version":2,"method":"protocolHandshake"})",
       error_line("v2", "unsupportedVersion", "Unsupported protocol version")},
      {R"({"id":"v2","version":2,"method":"sessionClose","params":["s","t"]})",
       error_line("v2", "unsupportedVersion", "Unsupported protocol version")},
      // Not an unsigned 32-bit version: invalid, and the readable id is not trusted.
      {R"({"id":"mine","version":1.0,"method":"protocolHandshake"})",
       invalid_line("invalid type: floating point `1.0`, expected u32 at line 1 column 26")},
      {R"({"id":"mine","version":-1,"method":"protocolHandshake"})",
       invalid_line("invalid value: integer `-1`, expected u32 at line 1 column 25")},
      {R"({"id":"mine","version":4294967296,"method":"protocolHandshake"})",
       invalid_line("invalid value: integer `4294967296`, expected u32 at line 1 column 33")},
      // The whole request is read before its version is looked at.
      {R"({"id":"v2","version":2,"method":"sessionClose","params":["s"]})",
       invalid_line(
           "invalid length 1, expected struct SessionRequest with 2 elements at line 1 column 62")},
      {"[]",
       invalid_line("invalid type: sequence, expected struct DiffRequest at line 1 column 0")},
      {R"({"version":1})", invalid_line("missing field `id` at line 1 column 13")},
      {R"({"id":"a","id":"b"})", invalid_line("duplicate field `id` at line 1 column 14")},
      {R"({"id":"a","version":1,"method":"protocolHandshake","params":{}})",
       invalid_line("invalid type: map, expected unit variant DiffCommand::ProtocolHandshake at "
                    "line 1 column 63")},
      {R"({"id":"a","version":1,"method":"nope"})",
       invalid_line("unknown variant `nope`, expected one of `protocolHandshake`, `sessionOpen`, "
                    "`sessionClose`, `branchList`, `branchChange` at line 1 column 38")},
      {"{\"id\":\"a\",\n\"version\":1,\n\"method\":\"branchList\",\"params\":[\"/r\",\"t\"]}",
       invalid_line("invalid length 2, expected struct BranchListRequest with 3 elements at line 3 "
                    "column 42")},
      {R"({"id":"a",})", invalid_line("trailing comma at line 1 column 11")},
      {"{'id':1}", invalid_line("key must be a string at line 1 column 2")},
  };
  for (const Case& test : kCases) {
    SCOPED_TRACE(test.request);
    expect_answered(run_sidecar(rpc(), test.request), test.line);
  }
}

// A protocolHandshake request padded with an ignored key to exactly `size` bytes.
std::string request_of_size(std::size_t size) {
  std::string head = R"({"id":"big","version":1,"method":"protocolHandshake","pad":")";
  std::string tail = "\"}";
  return head + std::string(size - head.size() - tail.size(), 'x') + tail;
}

TEST_F(Exchange, RequestOfExactlyTheLimitIsParsed) {
  expect_answered(run_sidecar(rpc(), request_of_size(kRequestLimit)), handshake_line("big"));
}

TEST_F(Exchange, OneByteOverTheLimitIsAnsweredWhileInputStaysOpen) {
  SidecarProcess sidecar(rpc());
  sidecar.write_stdin(request_of_size(kRequestLimit + 1));
  // Standard input stays open: the reply cannot depend on its end.
  expect_answered(sidecar.wait(), error_line("__vorn_untrusted_request__", "requestTooLarge",
                                             "RPC request exceeds 1 MiB"));
}

TEST_F(Exchange, CompleteRequestWithoutEndOfInputTimesOut) {
  SidecarProcess sidecar(rpc());
  sidecar.write_stdin(kHandshakeRequest + "\n");
  // The process answers and exits while its read of standard input is still blocked.
  expect_answered(sidecar.wait(), error_line("__vorn_untrusted_request__", "requestTimeout",
                                             "Timed out waiting for a complete RPC request"));
}

TEST_F(Exchange, ClosedStandardOutputIsABrokenPipe) {
  for (bool handshake_mode : {false, true}) {
    TestPipe output;
    output.close_read_end();
    SidecarProcess sidecar(handshake_mode ? std::vector<std::string>{"handshake"} : rpc(),
                           SpawnOptions{.stdout_fd = output.write_end});
    output.close_write_end();
    sidecar.write_stdin(kHandshakeRequest);
    sidecar.close_stdin();
    expect_failed(sidecar.wait(), "Broken pipe (os error 32)");
  }
}

// A limit on file sizes that a line passes ends no mode by SIGXFSZ: the response write fails
// with the system's text, and a failure line is cut short.
TEST_F(Exchange, FileSizeLimitFailsTheWriteWithoutASignal) {
  const std::vector<std::string> kModes[] = {rpc(), {"handshake"}};
  for (const std::vector<std::string>& mode : kModes) {
    SCOPED_TRACE(mode.front());
    test::TempDirectory scratch;
    int output = open(scratch.path("out").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
    ASSERT_GE(output, 0);
    std::optional<SidecarProcess> sidecar;
    {
      test::FileSizeLimit limit(16);
      sidecar.emplace(mode, SpawnOptions{.stdout_fd = output});
    }
    close(output);
    sidecar->write_stdin(kHandshakeRequest);
    sidecar->close_stdin();
    expect_failed(sidecar->wait(), "File too large (os error 27)");
    EXPECT_EQ(scratch.read("out").size(), 16u);
  }

  test::TempDirectory scratch;
  int error_file = open(scratch.path("err").c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0600);
  ASSERT_GE(error_file, 0);
  std::optional<SidecarProcess> usage;
  {
    test::FileSizeLimit limit(8);
    usage.emplace(std::vector<std::string>{"bogus"}, SpawnOptions{.stderr_fd = error_file});
  }
  close(error_file);
  ProcessOutcome outcome = usage->wait();
  EXPECT_EQ(outcome.term_signal, 0);
  EXPECT_EQ(outcome.exit_status, 1);
  EXPECT_EQ(scratch.read("err"), "vorn-dif");
}

TEST_F(Exchange, SigtermWhileWaitingForTheRequestCancelsIt) {
  SidecarProcess sidecar(rpc());
  sidecar.write_stdin(R"({"id":"x",)");
  sidecar.wait_until_catching(SIGTERM);
  sidecar.send_signal(SIGTERM);
  expect_failed(sidecar.wait(), "RPC request was cancelled");
}

TEST_F(Exchange, SigtermWhileTheHostDoesNotDrainTheResponseCancelsIt) {
  TestPipe output;
  output.fill();  // the host does not drain standard output
  SidecarProcess sidecar(rpc(), SpawnOptions{.stdout_fd = output.write_end});
  sidecar.write_stdin(kHandshakeRequest);
  sidecar.close_stdin();
  sidecar.wait_until_blocked_writing();
  sidecar.send_signal(SIGTERM);
  ProcessOutcome outcome = sidecar.wait();
  EXPECT_EQ(outcome.err, "vorn-diff-sidecar: RPC request was cancelled\n");
  EXPECT_EQ(outcome.exit_status, 1);
}

TEST(HandshakeMode, SigtermEndsTheProcessByTheSignal) {
  TestPipe output;
  output.fill();  // the response write blocks, so the process is still running
  SidecarProcess sidecar({"handshake"}, SpawnOptions{.stdout_fd = output.write_end});
  sidecar.wait_until_blocked_writing();
  sidecar.send_signal(SIGTERM);
  ProcessOutcome outcome = sidecar.wait();
  EXPECT_EQ(outcome.term_signal, SIGTERM);
  EXPECT_EQ(outcome.err, "");
}

TEST_F(Exchange, SigtermBeforeTheListenerEndsTheProcessByTheSignal) {
  TestPipe errors;
  errors.fill();  // the ready line cannot be written: start-up stops before the diff root
  std::vector<std::string> arguments = rpc();
  arguments.push_back("--process-group-ready");
  SidecarProcess sidecar(arguments, SpawnOptions{.stderr_fd = errors.write_end});
  // Blocked writing the ready line: past the command line, before the diff root and the listener.
  sidecar.wait_until_blocked_writing();
  EXPECT_EQ(getpgid(sidecar.pid()), sidecar.pid());
  sidecar.send_signal(SIGTERM);
  ProcessOutcome outcome = sidecar.wait();
  EXPECT_EQ(outcome.term_signal, SIGTERM);
  EXPECT_EQ(outcome.out, "");
}

}  // namespace
}  // namespace vorn::blackbox
