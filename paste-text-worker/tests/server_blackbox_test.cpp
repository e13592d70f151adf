// Server mode as the host runs it: a child with pipes, the ready byte, replies byte for byte and
// every ending by its exit status. Nothing may ever appear on standard error.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <thread>
#include <utility>

#include "blackbox.h"
#include "platform/file_io.h"

namespace paste::blackbox {
namespace {

constexpr const char* kServer = "--vorn-plain-text-paste-server";

std::string reply(char status, std::string_view text = "") {
  auto length = static_cast<std::uint32_t>(text.size());
  std::string header{status, static_cast<char>(length >> 24), static_cast<char>(length >> 16),
                     static_cast<char>(length >> 8), static_cast<char>(length)};
  return header + std::string(text);
}

const std::string kDeclined = reply(0x49);
const std::string kNoText = reply(0);

class ServerTest : public ::testing::Test {
 protected:
  Child startServer(const StartOptions& options = {}) {
    Child child = box_.start({kServer}, options);
    return child;
  }
  // Starts the server and reads its ready byte.
  Child readyServer() {
    Child child = startServer();
    EXPECT_EQ(child.readExactly(1), "R");
    return child;
  }
  void expectSilentError(Child& child) { EXPECT_EQ(child.readErrorToEnd(), ""); }

  BlackBox box_;
};

TEST_F(ServerTest, NoModeOptionExits64WithoutOutput) {
  for (const std::vector<std::string>& arguments :
       {std::vector<std::string>{},
        {"--help"},
        {"--vorn-paste-preparation-working-directory", "/tmp"}}) {
    Child child = box_.start(arguments);
    EXPECT_EQ(child.waitForExit(), 64);
    EXPECT_EQ(child.readToEnd(), "");
    expectSilentError(child);
  }
}

TEST_F(ServerTest, ServerOptionWinsOverWorkerOption) {
  Child child = box_.start({"--vorn-plain-text-paste-worker", kServer});
  EXPECT_EQ(child.readExactly(1), "R");
  child.closeInput();
  EXPECT_EQ(child.waitForExit(), 125);
}

TEST_F(ServerTest, ServerOptionAsArgumentZeroCounts) {
  StartOptions options;
  options.argument0 = kServer;
  Child child = box_.start({}, options);
  EXPECT_EQ(child.readExactly(1), "R");
  child.closeInput();
  EXPECT_EQ(child.waitForExit(), 125);
}

TEST_F(ServerTest, ReadyByteComesBeforeAnyRequest) {
  Child child = startServer();
  EXPECT_EQ(child.readExactly(1), "R");
  EXPECT_FALSE(child.outputReadyWithin(100ms));
  child.closeInput();
  EXPECT_EQ(child.waitForExit(), 125);
  EXPECT_EQ(child.readToEnd(), "");
  expectSilentError(child);
}

TEST_F(ServerTest, RepliesByteForByte) {
  std::int64_t count = box_.writePasteboard("pb", {{"public.utf8-plain-text", "echo hi\n"}}, 42);
  box_.writePasteboard("images", {{"public.utf8-plain-text", "x"}, {"public.png", "png"}}, 5);
  Child child = readyServer();
  struct Exchange {
    std::string line;
    std::string reply;
  };
  const Exchange kExchanges[] = {
      {pasteRequest("pb", count), reply(0, "echo hi\n")},
      {pasteRequest("pb", count, "plainText"), reply(0, "echo hi\n")},
      {pasteRequest("pb", count - 1), kNoText},  // The pasteboard changed.
      {pasteRequest("no such pasteboard", 1), kNoText},
      {R"({"pasteboard":{"pasteboardName":"pb","changeCount":42}})", kDeclined},  // No mode.
      {pasteRequest("images", 5), kDeclined},
      {pasteRequest("images", 5, "plainText"), reply(0, "x")},
  };
  for (const Exchange& exchange : kExchanges) {
    SCOPED_TRACE(exchange.line);
    ASSERT_TRUE(child.send(exchange.line + "\n"));
    EXPECT_EQ(child.readExactly(exchange.reply.size()), exchange.reply);
  }
  child.closeInput();
  EXPECT_EQ(child.waitForExit(), 125);
  EXPECT_EQ(child.readToEnd(), "");
  expectSilentError(child);
}

TEST_F(ServerTest, MalformedLinesEndTheServerWith65AndNoReply) {
  const std::string kLines[] = {
      "{}\n",  // No pasteboard fields.
      "[]\n",  // Not an object.
      "not json\n",
      "\"text\"\n",
      std::string("{\"a\":1}\0\n", 9),  // A NUL byte.
      // Request lines are UTF-8: in UTF-16 a line holds NUL bytes.
      encodeWide(pasteRequest("pb", 1) + "\n", 2, true, false),
  };
  for (const std::string& line : kLines) {
    SCOPED_TRACE(line);
    Child child = readyServer();
    ASSERT_TRUE(child.send(line));
    EXPECT_EQ(child.waitForExit(), 65);
    EXPECT_EQ(child.readToEnd(), "");
    expectSilentError(child);
  }
}

TEST_F(ServerTest, LineCutOffByTheEndOfInputIs65) {
  Child child = readyServer();
  ASSERT_TRUE(child.send(pasteRequest("pb", 1)));
  child.closeInput();
  EXPECT_EQ(child.waitForExit(), 65);
  EXPECT_EQ(child.readToEnd(), "");
}

TEST_F(ServerTest, LineOfExactly16383BytesIsReadWhole) {
  box_.writePasteboard("pb", {{"public.utf8-plain-text", "long"}}, 1);
  std::string request = pasteRequest("pb", 1);
  std::string longest =
      request.substr(0, request.size() - 1) + std::string(16'383 - request.size() - 1, ' ') + "}\n";
  ASSERT_EQ(longest.size(), 16'383u);
  Child child = readyServer();
  ASSERT_TRUE(child.send(longest));
  EXPECT_EQ(child.readExactly(9), reply(0, "long"));
  // The server goes on with the next request.
  ASSERT_TRUE(child.send(request + "\n"));
  EXPECT_EQ(child.readExactly(9), reply(0, "long"));
  child.closeInput();
  EXPECT_EQ(child.waitForExit(), 125);
}

TEST_F(ServerTest, LineOneByteLongerIs65) {
  box_.writePasteboard("pb", {{"public.utf8-plain-text", "long"}}, 1);
  std::string request = pasteRequest("pb", 1);
  std::string tooLong =
      request.substr(0, request.size() - 1) + std::string(16'384 - request.size() - 1, ' ') + "}\n";
  ASSERT_EQ(tooLong.size(), 16'384u);
  Child child = readyServer();
  ASSERT_TRUE(child.send(tooLong));
  EXPECT_EQ(child.waitForExit(), 65);
  EXPECT_EQ(child.readToEnd(), "");
}

TEST_F(ServerTest, EmptyLineBeforeARequestIsPartOfIt) {
  box_.writePasteboard("pb", {{"public.utf8-plain-text", "after"}}, 3);
  Child child = readyServer();
  ASSERT_TRUE(child.send("\n" + pasteRequest("pb", 3) + "\n"));
  EXPECT_EQ(child.readExactly(10), reply(0, "after"));
  child.closeInput();
  EXPECT_EQ(child.waitForExit(), 125);
}

TEST_F(ServerTest, HostClosingInputBetweenRequestsIs125) {
  box_.writePasteboard("pb", {{"public.utf8-plain-text", "x"}}, 1);
  Child child = readyServer();
  ASSERT_TRUE(child.send(pasteRequest("pb", 1) + "\n"));
  EXPECT_EQ(child.readExactly(6), reply(0, "x"));
  child.closeInput();
  EXPECT_EQ(child.waitForExit(), 125);
  EXPECT_EQ(child.readToEnd(), "");
  expectSilentError(child);
}

TEST_F(ServerTest, InputAtItsEndFromTheStartIs125AfterTheReadyByte) {
  Child child = startServer(StartOptions::withInput(StandardInput::kNullDevice));
  EXPECT_EQ(child.waitForExit(), 125);
  EXPECT_EQ(child.readToEnd(), "R");
}

TEST_F(ServerTest, TextOfExactly16MiBIsAnsweredAndOneByteMoreIs74) {
  std::string atLimit(16'777'216, 'l');
  atLimit.back() = '!';
  box_.writePasteboard("limit", {{"public.utf8-plain-text", atLimit}}, 1);
  box_.writePasteboard("over", {{"public.utf8-plain-text", atLimit + "?"}}, 1);
  Child child = readyServer();
  ASSERT_TRUE(child.send(pasteRequest("limit", 1) + "\n"));
  std::string answer = child.readExactly(5 + atLimit.size());
  ASSERT_EQ(answer.size(), 5 + atLimit.size());
  EXPECT_EQ(answer.substr(0, 5), std::string("\0\x01\0\0\0", 5));
  EXPECT_TRUE(answer.compare(5, atLimit.size(), atLimit) == 0);
  ASSERT_TRUE(child.send(pasteRequest("over", 1) + "\n"));
  EXPECT_EQ(child.waitForExit(), 74);
  EXPECT_EQ(child.readToEnd(), "");
}

// A text that the item's length alone puts over the limit is refused before any of it is read:
// whatever the file claims, the server answers 74 and never holds much more than the limit.
TEST_F(ServerTest, ItemsOverTheLimitAre74WithoutBeingRead) {
  constexpr std::uint64_t kLimit = 16'777'216;
  struct Row {
    const char* name;
    const char* type;
    std::uint64_t length;
  };
  const Row kRows[] = {
      {"utf8-64GiB", "public.utf8-plain-text", 64ull << 30},
      {"utf8-2GiB", "public.utf8-plain-text", 2ull << 30},
      {"utf8-256MiB", "public.utf8-plain-text", 256ull << 20},
      {"utf8-just-over", "public.utf8-plain-text", kLimit + 4},  // Over even after a mark.
      {"utf16-64GiB", "public.utf16-plain-text", 64ull << 30},
      {"utf16-just-over", "public.utf16-plain-text", 2 * (kLimit + 2)},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    box_.writeSparsePasteboard(row.name, 1, row.type, row.length);
    Child child = readyServer();
    ASSERT_TRUE(child.send(pasteRequest(row.name, 1) + "\n"));
    EXPECT_EQ(child.waitForExit(), 74);
    EXPECT_EQ(child.readToEnd(), "");
    expectSilentError(child);
    EXPECT_LT(child.peakMemoryKiB(), 64 * 1024);
  }
}

// The largest texts that pass, in either encoding, cost the limit and little more.
TEST_F(ServerTest, TextsAtTheLimitAreAnsweredInBoundedMemory) {
  const std::string atLimit(16'777'216, 'w');
  std::string wide;
  wide.reserve(2 * atLimit.size());
  for (char c : atLimit) wide += std::string{c, '\0'};
  box_.writePasteboard("utf8", {{"public.utf8-plain-text", atLimit}}, 1);
  box_.writePasteboard("utf16", {{"public.utf16-plain-text", wide}}, 1);
  wide.clear();
  wide.shrink_to_fit();
  for (const char* name : {"utf8", "utf16"}) {
    SCOPED_TRACE(name);
    Child child = readyServer();
    ASSERT_TRUE(child.send(pasteRequest(name, 1) + "\n"));
    std::string answer = child.readExactly(5 + atLimit.size());
    ASSERT_EQ(answer.size(), 5 + atLimit.size());
    EXPECT_TRUE(answer.compare(5, atLimit.size(), atLimit) == 0);
    // Measured while the server still runs, so that it is the server's own peak, apart from what
    // this test held when it started the server.
    long peak = child.ownPeakMemoryKiB();
    EXPECT_GT(peak, 0);
    EXPECT_LT(peak, 40 * 1024);
    child.closeInput();
    EXPECT_EQ(child.waitForExit(), 125);
  }
}

// The host may give the server a socket or a regular file for its standard output. Long texts,
// which go into a pipe by reference, are written whole there as well, between shorter replies.
TEST_F(ServerTest, RepliesWholeOnEveryKindOfStandardOutput) {
  std::string text(2 << 20, 't');
  text.front() = '<';
  text.back() = '>';
  box_.writePasteboard("long", {{"public.utf8-plain-text", text}}, 1);
  box_.writePasteboard("short", {{"public.utf8-plain-text", "s"}}, 1);
  const std::string requests = pasteRequest("long", 1) + "\n" + pasteRequest("short", 1) + "\n" +
                               pasteRequest("long", 1) + "\n";
  const std::string expected = "R" + reply(0, text) + reply(0, "s") + reply(0, text);
  struct Row {
    const char* name;
    StandardOutput output;
  };
  const Row kRows[] = {
      {"pipe", StandardOutput::kPipe},
      {"socket", StandardOutput::kSocket},
      {"file", StandardOutput::kFile},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(row.name);
    StartOptions options;
    options.output = row.output;
    options.outputFile = box_.temporaryDirectory() + "/output-" + row.name;
    Child child = startServer(options);
    ASSERT_TRUE(child.send(requests));
    child.closeInput();
    std::string output = child.readToEnd();
    EXPECT_EQ(child.waitForExit(), 125);
    expectSilentError(child);
    if (row.output == StandardOutput::kFile) {
      output = platform::readFile(options.outputFile, 2 * expected.size()).value_or("");
    }
    EXPECT_EQ(output.size(), expected.size());
    EXPECT_TRUE(output == expected);
  }
}

TEST_F(ServerTest, TextThatCannotBecomeUtf8Is74) {
  // UTF-16 with an unpaired high surrogate.
  box_.writePasteboard("pb", {{"public.utf16-plain-text", std::string("a\0\x00\xD8", 4)}}, 1);
  Child child = readyServer();
  ASSERT_TRUE(child.send(pasteRequest("pb", 1) + "\n"));
  EXPECT_EQ(child.waitForExit(), 74);
  EXPECT_EQ(child.readToEnd(), "");
}

TEST_F(ServerTest, CustomPlainTextTypeDeclaredInTheStore) {
  box_.declareType("com.example.snippet", {"public.plain-text"});
  box_.writePasteboard("pb", {{"com.example.snippet", "snippet"}, {"public.html", "<i>x</i>"}}, 9);
  Child child = readyServer();
  ASSERT_TRUE(child.send(pasteRequest("pb", 9) + "\n"));
  EXPECT_EQ(child.readExactly(12), reply(0, "snippet"));
  child.closeInput();
  EXPECT_EQ(child.waitForExit(), 125);
}

// Each request reads the pasteboard's header once, so that a long one is answered well within
// the deadline: 20,000 empty items of a declared plain-text type, the writer's ordinary output.
TEST_F(ServerTest, PasteboardOfManyItemsIsAnswered) {
  std::vector<platform::PasteboardItem> items;
  std::vector<platform::TypeDeclaration> declarations;
  for (int i = 0; i < 20'000; ++i) {
    items.push_back({"com.example.snippet-" + std::to_string(i), ""});
    declarations.push_back({items.back().type, {"public.plain-text"}});
  }
  std::string error;
  ASSERT_TRUE(platform::declareTypes(box_.store(), declarations, &error)) << error;
  box_.writePasteboard("pb", items, 3);
  Child child = readyServer();
  ASSERT_TRUE(child.send(pasteRequest("pb", 3) + "\n"));
  EXPECT_EQ(child.readExactly(5, 60s), kNoText);
  child.closeInput();
  EXPECT_EQ(child.waitForExit(), 125);
}

TEST_F(ServerTest, FailedReplyIs74) {
  box_.writePasteboard("pb", {{"public.utf8-plain-text", "x"}}, 1);
  Child child = readyServer();
  child.closeOutput();
  ASSERT_TRUE(child.send(pasteRequest("pb", 1) + "\n"));
  EXPECT_EQ(child.waitForExit(), 74);
  expectSilentError(child);
}

// With four descriptors the three standard streams leave room for one: the background queue's
// wake-up descriptor takes it, and the parent watch cannot be created.
TEST_F(ServerTest, DispatchSourceThatCannotBeCreatedIs71) {
  StartOptions options;
  options.descriptorLimit = 4;
  Child child = startServer(options);
  EXPECT_EQ(child.waitForExit(), 71);
  EXPECT_EQ(child.readToEnd(), "");
  expectSilentError(child);
}

TEST_F(ServerTest, FailedReadyByteIs74) {
  StartOptions options;
  options.closeOutputReader = true;
  Child child = startServer(options);
  EXPECT_EQ(child.waitForExit(), 74);
  expectSilentError(child);
}

// The host starts the server through a process that then dies; this test process adopts the
// orphaned server so that it can read its exit status.
// Makes this process adopt its orphaned descendants while it lives.
class SubreaperScope {
 public:
  SubreaperScope() { EXPECT_EQ(prctl(PR_SET_CHILD_SUBREAPER, 1), 0); }
  ~SubreaperScope() { prctl(PR_SET_CHILD_SUBREAPER, 0); }
};

// Kills and reaps the host's stand-in when the test ends early: paused for good, it would keep the
// test's own output open and hold up whoever waits for it.
class MiddleProcess {
 public:
  explicit MiddleProcess(pid_t pid) : pid_(pid) {}
  ~MiddleProcess() {
    if (pid_ <= 0) return;
    ::kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  // Kills it now; the status of its end.
  int kill() {
    pid_t pid = std::exchange(pid_, -1);
    ::kill(pid, SIGKILL);
    int status = 0;
    return waitpid(pid, &status, 0) == pid ? status : -1;
  }

 private:
  pid_t pid_;
};

TEST(ServerParent, ParentExitingEndsTheServerWith125) {
  SubreaperScope adopter;
  BlackBox box;
  int input[2], output[2], report[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  std::string tmpdir = "TMPDIR=" + box.temporaryDirectory();
  pid_t middle = fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    dup2(input[0], 0);
    dup2(output[1], 1);
    pid_t server = fork();
    if (server == 0) {
      char* argv[] = {const_cast<char*>(PASTE_WORKER_PATH), const_cast<char*>(kServer), nullptr};
      char* envp[] = {tmpdir.data(), nullptr};
      execve(PASTE_WORKER_PATH, argv, envp);
      _exit(127);
    }
    (void)!write(report[1], &server, sizeof server);
    pause();
    _exit(0);
  }
  MiddleProcess host(middle);
  close(input[0]);
  close(output[1]);
  close(report[1]);
  pid_t server = -1;
  ASSERT_EQ(read(report[0], &server, sizeof server), static_cast<ssize_t>(sizeof server));
  close(report[0]);

  Child child(server, input[1], output[0], -1);
  EXPECT_EQ(child.readExactly(1), "R");
  ASSERT_NE(host.kill(), -1);
  EXPECT_EQ(child.waitForExit(), 125);
  EXPECT_EQ(child.readToEnd(), "");
}

// A server whose parent is gone before it starts belongs to init and must end before writing.
TEST(ServerParent, AlreadyOrphanedAtStartWritesNothing) {
  BlackBox box;
  int input[2], output[2], report[2];
  ASSERT_EQ(pipe2(input, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(output, O_CLOEXEC), 0);
  ASSERT_EQ(pipe2(report, O_CLOEXEC), 0);
  std::string tmpdir = "TMPDIR=" + box.temporaryDirectory();
  pid_t middle = fork();
  ASSERT_GE(middle, 0);
  if (middle == 0) {
    pid_t self = getpid();
    pid_t server = fork();
    if (server == 0) {
      // The middle process exits right after the fork; wait until this one is adopted.
      for (int spins = 0; getppid() == self && spins < 5000; ++spins) usleep(1000);
      pid_t adopter = getppid();
      (void)!write(report[1], &adopter, sizeof adopter);
      dup2(input[0], 0);
      dup2(output[1], 1);
      char* argv[] = {const_cast<char*>(PASTE_WORKER_PATH), const_cast<char*>(kServer), nullptr};
      char* envp[] = {tmpdir.data(), nullptr};
      execve(PASTE_WORKER_PATH, argv, envp);
      _exit(127);
    }
    _exit(0);
  }
  int status;
  ASSERT_EQ(waitpid(middle, &status, 0), middle);
  close(input[0]);
  close(output[1]);
  close(report[1]);
  pid_t adopter = -1;
  ASSERT_EQ(read(report[0], &adopter, sizeof adopter), static_cast<ssize_t>(sizeof adopter));
  close(report[0]);
  if (adopter != 1) {
    close(input[1]);
    close(output[0]);
    GTEST_SKIP() << "an ancestor is a child subreaper, so the orphan's parent is " << adopter;
  }
  // The orphan's exit status goes to init; what the host can see is an output that ends empty.
  Child child(-1, input[1], output[0], -1);
  EXPECT_EQ(child.readToEnd(), "");
}

// The one slow test of the server: no deadline while idle, 124 for a request held open.
TEST_F(ServerTest, DeadlineRunsOnlyWhileARequestIsServed) {
  box_.writePasteboard("pb", {{"public.utf8-plain-text", "x"}}, 1);
  Child child = readyServer();
  ASSERT_TRUE(child.send(pasteRequest("pb", 1) + "\n"));
  EXPECT_EQ(child.readExactly(6), reply(0, "x"));
  // Idle past the deadline: still answered.
  std::this_thread::sleep_for(11s);
  ASSERT_TRUE(child.send(pasteRequest("pb", 1) + "\n"));
  EXPECT_EQ(child.readExactly(6), reply(0, "x"));
  // A request that never ends its line is cut off by the deadline, counted from its first byte.
  auto start = std::chrono::steady_clock::now();
  ASSERT_TRUE(child.send("{\"pasteboard\":"));
  EXPECT_EQ(child.waitForExit(15s), 124);
  auto elapsed = std::chrono::steady_clock::now() - start;
  EXPECT_GE(elapsed, 10s);
  EXPECT_EQ(child.readToEnd(), "");
  expectSilentError(child);
}

}  // namespace
}  // namespace paste::blackbox
