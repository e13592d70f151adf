// The command executor with handlers supplied by the test: version and context checks, the
// mapping of every handler outcome to its response, the session-open deadline and the
// cancellation of the awaiting flow.
#include "server/commands/command_executor.h"

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/deferred.hpp>
#include <boost/asio/experimental/parallel_group.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <chrono>
#include <memory>
#include <stdexcept>
#include <string>

#include "blocked_pool_step.h"
#include "common/blocking_pool.h"
#include "protocol/response_writer.h"
#include "run_awaitable.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
namespace asio = boost::asio;

// One hour is long enough that no test here reaches the session-open deadline unless it passes its
// own limit.
constexpr auto kNoDeadline = std::chrono::hours(1);

// Sets its flag when destroyed: stands for the clean-up duties of a handler that is dropped.
struct DropWitness {
  // Not owned; the test's flag must outlive the handler frame holding the witness.
  bool* dropped;
  // Runs when the handler's coroutine frame is destroyed, whether the handler finished or was
  // dropped mid-wait.
  ~DropWitness() { *dropped = true; }
};

// Suspends on a timer of the current executor, so a long wait stays cancellable and never blocks
// the thread.
asio::awaitable<void> wait_for(std::chrono::steady_clock::duration duration) {
  asio::steady_timer timer(co_await asio::this_coro::executor, duration);
  co_await timer.async_wait(asio::use_awaitable);
}

// The outcome a successful open returns by default; its fields reappear in the serialized response
// checked in HandlerSuccess.
SessionOpenedResult opened_result() {
  return SessionOpenedResult{"0b6c7a52-6d29-4e7e-9d6c-1f3f0f7e2a10",
                             PatchResource{"vorn-diff-viewer://token/p.patch", 12},
                             StagedSource{"/repo"},
                             {"gen.js"}};
}

// Handlers that count their calls and answer as the test says.
struct FakeHandlers {
  // Counts calls to any of the four handlers; tests that expect the executor to refuse early check
  // that it stays zero.
  int calls = 0;
  OpenSessionOutcome open_outcome = opened_result();
  // Decides whether the close, list and change handlers return a failure; the open handler returns
  // open_outcome instead.
  bool succeed = true;
  // Checked before succeed, so a throwing handler never returns at all.
  bool throw_instead = false;

  // Each lambda captures this, so the handlers read the fields' current values and must not
  // outlive the FakeHandlers.
  CommandHandlers handlers() {
    CommandHandlers h;
    h.open_session = [this](OpenSessionRequest,
                            RequestContext&) -> asio::awaitable<OpenSessionOutcome> {
      ++calls;
      if (throw_instead) throw std::runtime_error("handler bug");
      co_return open_outcome;
    };
    h.close_session = [this](SessionRequest, RequestContext&) -> asio::awaitable<Status> {
      ++calls;
      if (throw_instead) throw std::runtime_error("handler bug");
      // The message goes into the Status only; the tests check that the response carries a fixed
      // text, never this one.
      if (!succeed) co_return failure("inner text that the host never sees");
      co_return Status{};
    };
    h.list_branches = [this](BranchListRequest,
                             RequestContext&) -> asio::awaitable<Result<BranchListResult>> {
      ++calls;
      if (throw_instead) throw std::runtime_error("handler bug");
      if (!succeed) co_return failure("inner text");
      co_return BranchListResult{};
    };
    h.change_diff_base = [this](BranchChangeRequest,
                                RequestContext&) -> asio::awaitable<Result<NavigationResult>> {
      ++calls;
      if (throw_instead) throw std::runtime_error("handler bug");
      if (!succeed) co_return failure("inner text");
      co_return NavigationResult{"vorn-diff-viewer://token/new"};
    };
    return h;
  }
};

class HandleCommand : public testing::Test {
 protected:
  // Passing with_context as false hands the executor a null context, the case of a host that is
  // not ready. The response is serialized so that tests compare whole lines.
  std::string answer(DiffRequest request, bool with_context = true,
                     std::chrono::steady_clock::duration limit = kNoDeadline) {
    CommandHandlers handlers = fakes_.handlers();
    DiffResponse response = test::run_awaitable(
        handle_command(std::move(request), with_context ? &context_ : nullptr, handlers, limit));
    return serialize_response(response);
  }

  FakeHandlers fakes_;
  // Only the configuration is filled in, with a root and a tool path; the fake handlers never read
  // the context.
  RequestContext context_ = [] {
    RequestContext context;
    context.config = std::make_shared<const SidecarConfig>(SidecarConfig{"/root", "/vorn"});
    return context;
  }();
};

// One request of each kind that needs a context; the handshake is the only command answered
// without one.
const DiffCommand kOpen = OpenSessionRequest{StagedSource{"/repo"}, "token", std::nullopt};
const DiffCommand kClose = SessionRequest{"0b6c7a52-6d29-4e7e-9d6c-1f3f0f7e2a10", "token"};
const DiffCommand kList = BranchListRequest{"/repo", "token", std::nullopt};
const DiffCommand kChange = BranchChangeRequest{"group", "/repo", "main", "token"};

constexpr const char* kHandshake =
    R"({"id":"h-7","version":1,"result":{"type":"handshake","value":{"protocolVersion":1,)"
    R"("capabilities":["resource.stream","transport.webkit","transport.stdio"]}},"error":null})";

// Built through the same error_reply and serializer as the executor, so a comparison checks the
// code and message rather than formatting.
std::string error_line(const char* id, const char* code, const char* message) {
  return serialize_response(error_reply(id, code, message));
}

TEST_F(HandleCommand, HandshakeWithAndWithoutContext) {
  // Answered alike with and without a context, with the request id echoed.
  EXPECT_EQ(answer({"h-7", 1, ProtocolHandshake{}}, true), kHandshake);
  EXPECT_EQ(answer({"h-7", 1, ProtocolHandshake{}}, false), kHandshake);
}

TEST_F(HandleCommand, VersionIsCheckedFirst) {
  // Zero, two and the largest 32-bit value are all refused for every command, with or without a
  // context, before any handler runs.
  for (std::uint32_t version : {0u, 2u, 4294967295u}) {
    for (const DiffCommand& command :
         {DiffCommand(ProtocolHandshake{}), kOpen, kClose, kList, kChange}) {
      for (bool with_context : {true, false}) {
        EXPECT_EQ(answer({"v", version, command}, with_context),
                  error_line("v", "unsupportedVersion", "Unsupported protocol version"));
      }
    }
  }
  EXPECT_EQ(fakes_.calls, 0);
}

TEST_F(HandleCommand, CommandsWithoutContextAreHostUnavailable) {
  for (const DiffCommand& command : {kOpen, kClose, kList, kChange}) {
    // An empty id is echoed as it is.
    EXPECT_EQ(answer({"", 1, command}, false),
              error_line("", "hostUnavailable", "Host unavailable"));
  }
  EXPECT_EQ(fakes_.calls, 0);
}

// The writer adds the media type "text/x-diff" and revision 1 to the patch, which the result
// itself does not hold; byteLength 12 comes from the result.
TEST_F(HandleCommand, HandlerSuccess) {
  EXPECT_EQ(answer({"o", 1, kOpen}),
            R"({"id":"o","version":1,"result":{"type":"sessionOpened","value":{"sessionId":)"
            R"("0b6c7a52-6d29-4e7e-9d6c-1f3f0f7e2a10","patch":{"id":)"
            R"("vorn-diff-viewer://token/p.patch","mediaType":"text/x-diff","byteLength":12,)"
            R"("revision":1},"source":{"kind":"staged","repoRoot":"/repo"},"generatedPaths":)"
            R"(["gen.js"]}},"error":null})");
  EXPECT_EQ(answer({"c", 1, kClose}),
            R"({"id":"c","version":1,"result":{"type":"sessionClosed"},"error":null})");
  EXPECT_EQ(answer({"l", 1, kList}),
            R"({"id":"l","version":1,"result":{"type":"branches","value":{"groups":[]}},)"
            R"("error":null})");
  EXPECT_EQ(answer({"n", 1, kChange}),
            R"({"id":"n","version":1,"result":{"type":"navigation","value":{"url":)"
            R"("vorn-diff-viewer://token/new"}},"error":null})");
  // One call per request above.
  EXPECT_EQ(fakes_.calls, 4);
}

TEST_F(HandleCommand, OpenFailureKinds) {
  struct Case {
    std::uint8_t kind;
    const char* code;
    const char* message;
  };
  // Kind 9 names no failure, and like kind 2 it falls through to sessionOpenFailed.
  const Case kCases[] = {
      {0, "notAllowed", "Diff session is not authorized"},
      {1, "emptyDiff", "No changes to diff"},
      {2, "sessionOpenFailed", "Could not generate the diff"},
      {9, "sessionOpenFailed", "Could not generate the diff"},  // any other kind
  };
  for (const Case& test : kCases) {
    fakes_.open_outcome = tl::unexpected(static_cast<OpenFailureKind>(test.kind));
    EXPECT_EQ(answer({"o", 1, kOpen}), error_line("o", test.code, test.message));
  }
}

// A returned failure and a thrown exception give the same response, and the handler's own text
// never shows. A failed close is reported as notAllowed.
TEST_F(HandleCommand, HandlerFailures) {
  for (bool throws : {false, true}) {
    fakes_.succeed = false;
    fakes_.throw_instead = throws;
    EXPECT_EQ(answer({"c", 1, kClose}),
              error_line("c", "notAllowed", "Diff session is not authorized"));
    EXPECT_EQ(answer({"l", 1, kList}),
              error_line("l", "branchListFailed", "Could not load branches"));
    EXPECT_EQ(answer({"n", 1, kChange}),
              error_line("n", "branchChangeFailed", "Could not change diff base"));
  }
  // A throwing open maps to the general open failure, like any unnamed kind.
  fakes_.throw_instead = true;
  EXPECT_EQ(answer({"o", 1, kOpen}),
            error_line("o", "sessionOpenFailed", "Could not generate the diff"));
}

// The handler would wait an hour. With a 10 ms limit the executor answers sessionOpenFailed, and
// the witness shows the handler's frame was destroyed rather than left suspended.
TEST_F(HandleCommand, SessionOpenDeadlineDropsTheUnfinishedOpen) {
  bool dropped = false;
  CommandHandlers handlers = fakes_.handlers();
  handlers.open_session = [&dropped](OpenSessionRequest,
                                     RequestContext&) -> asio::awaitable<OpenSessionOutcome> {
    DropWitness witness{&dropped};
    co_await wait_for(std::chrono::hours(1));
    co_return tl::unexpected(OpenFailureKind::kEmptyDiff);
  };
  DiffResponse response =
      test::run_awaitable(handle_command({"o", 1, kOpen}, &context_, handlers, 10ms));
  EXPECT_TRUE(dropped);
  EXPECT_EQ(serialize_response(response),
            error_line("o", "sessionOpenFailed", "Could not generate the diff"));
}

// The step is handed to the blocking pool through on_blocking_pool and never returns while the
// test runs.
TEST_F(HandleCommand, SessionOpenDeadlineAbandonsABlockedPoolStep) {
  // A file read that never returns (a FIFO, a hung network file system) in the middle of the open.
  test::BlockedPoolStep step;
  bool dropped = false;
  CommandHandlers handlers = fakes_.handlers();
  handlers.open_session = [&](OpenSessionRequest,
                              RequestContext&) -> asio::awaitable<OpenSessionOutcome> {
    DropWitness witness{&dropped};
    auto stalled = step.call();
    int read = co_await on_blocking_pool(std::move(stalled));
    co_return tl::unexpected(read == 1 ? OpenFailureKind::kNotAllowed
                                       : OpenFailureKind::kEmptyDiff);
  };
  DiffResponse response =
      test::run_awaitable(handle_command({"o", 1, kOpen}, &context_, handlers, 10ms));
  // Answered, with the clean-up done, while the step was still blocked.
  EXPECT_FALSE(step.released_by_watchdog());
  // Zero means the pool step had not returned when the response came back.
  EXPECT_EQ(step.returned(), 0);
  EXPECT_TRUE(dropped);
  EXPECT_EQ(serialize_response(response),
            error_line("o", "sessionOpenFailed", "Could not generate the diff"));
}

TEST_F(HandleCommand, OpenThatFinishesWithTheDeadlineKeepsItsOutcome) {
  // The deadline has passed before the open takes its first step; the open finishes without
  // waiting, so both are ready in the same turn and the open's own outcome is answered.
  fakes_.open_outcome = tl::unexpected(OpenFailureKind::kEmptyDiff);
  // With a zero limit the deadline is already due, yet emptyDiff is answered, not
  // sessionOpenFailed.
  EXPECT_EQ(answer({"o", 1, kOpen}, true, 0ms), error_line("o", "emptyDiff", "No changes to diff"));
}

// The flow that awaits the executor is cancelled (SIGTERM in the program): the running handler
// is dropped and no response comes out.
asio::awaitable<bool> cancelled_while_running(DiffRequest request, RequestContext& context,
                                              const CommandHandlers& handlers) {
  auto executor = co_await asio::this_coro::executor;
  // Fires after 10 ms; the handler under test waits an hour, so the timer always finishes first.
  asio::steady_timer cancel_timer(executor, 10ms);
  // wait_for_one completes the group when its first operation ends and cancels the other. That
  // cancels the spawned handle_command while its handler is still waiting.
  auto [order, thrown, response, timer_error] =
      co_await asio::experimental::make_parallel_group(
          asio::co_spawn(executor,
                         handle_command(std::move(request), &context, handlers, kNoDeadline),
                         asio::deferred),
          cancel_timer.async_wait(asio::deferred))
          .async_wait(asio::experimental::wait_for_one(), asio::use_awaitable);
  (void)timer_error;
  (void)response;
  // order[0] == 1 means the timer finished first, and a non-null exception means the cancelled
  // executor flow ended by throwing instead of producing a response.
  co_return order[0] == 1 && thrown != nullptr;
}

// The open and close handlers both wait an hour behind a witness, so each command is cancelled
// mid-wait.
TEST_F(HandleCommand, CancellationDropsTheRunningHandler) {
  bool dropped = false;
  CommandHandlers handlers = fakes_.handlers();
  handlers.open_session = [&dropped](OpenSessionRequest,
                                     RequestContext&) -> asio::awaitable<OpenSessionOutcome> {
    DropWitness witness{&dropped};
    co_await wait_for(std::chrono::hours(1));
    co_return tl::unexpected(OpenFailureKind::kFailed);
  };
  handlers.close_session = [&dropped](SessionRequest, RequestContext&) -> asio::awaitable<Status> {
    DropWitness witness{&dropped};
    co_await wait_for(std::chrono::hours(1));
    co_return failure("never");
  };
  for (const DiffCommand& command : {kOpen, kClose}) {
    // Reset for each command, so the second pass cannot count the first handler's drop.
    dropped = false;
    EXPECT_TRUE(
        test::run_awaitable(cancelled_while_running({"x", 1, command}, context_, handlers)));
    EXPECT_TRUE(dropped);
  }
}

}  // namespace
}  // namespace vorn
