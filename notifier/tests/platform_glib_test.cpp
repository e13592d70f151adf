// The GLib and Linux implementations: the main thread, the alarm, the watchdog on the real clock
// and process (also on a session bus that never answers), UUIDs and URL schemes.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <cstdlib>
#include <future>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

#include "fake_platform.h"
#include "notifier.h"
#include "platform/url.h"
#include "platform/uuid.h"

namespace notifier {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;

// How long a test waits for something that takes milliseconds before it counts it as never coming.
constexpr unsigned kBoundSeconds = 10;

// Ends a death test's child with SIGALRM, which fails the test, when it is still running after
// the bound: a process that waits for ever must not hold the test up.
void boundChild() { alarm(kBoundSeconds); }

class NotifierMainThreadTest : public ::testing::Test {
 protected:
  ~NotifierMainThreadTest() override { g_main_loop_unref(loop_); }

  // Serves the loop until quitLoop(); false when the bound ended it instead.
  bool runLoop() {
    expired_ = false;
    GSource* guard = g_timeout_source_new_seconds(kBoundSeconds);
    g_source_set_callback(
        guard,
        [](gpointer data) {
          auto* test = static_cast<NotifierMainThreadTest*>(data);
          test->expired_ = true;
          test->quitLoop();
          return G_SOURCE_REMOVE;
        },
        this, nullptr);
    g_source_attach(guard, nullptr);
    g_main_loop_run(loop_);
    g_source_destroy(guard);
    g_source_unref(guard);
    return !expired_;
  }
  void quitLoop() { g_main_loop_quit(loop_); }

 private:
  GMainLoop* loop_ = g_main_loop_new(nullptr, FALSE);
  bool expired_ = false;
};

TEST_F(NotifierMainThreadTest, TasksRunLaterInOrder) {
  std::vector<std::string> steps;
  mainThread().startTask([&] { steps.push_back("first"); });
  mainThread().startTask([&] {
    steps.push_back("second");
    quitLoop();
  });
  steps.push_back("started");
  ASSERT_TRUE(runLoop()) << "the tasks did not run";
  EXPECT_THAT(steps, ElementsAre("started", "first", "second"));
}

// The alarm fires on a thread of its own, so a main thread that never comes back to its loop
// cannot hold it up.
TEST(NotifierAlarmTest, FiresWhileMainThreadIsBlocked) {
  for (std::chrono::nanoseconds duration : {30ms, 1ms, 0ms}) {
    std::promise<std::thread::id> fired;
    systemAlarm().fireAfter(duration, [&] { fired.set_value(std::this_thread::get_id()); });
    std::future<std::thread::id> firing = fired.get_future();
    ASSERT_EQ(firing.wait_for(std::chrono::seconds(kBoundSeconds)), std::future_status::ready)
        << duration.count();
    EXPECT_NE(firing.get(), std::this_thread::get_id());
  }
}

NotifierPlatform realPlatform(NotificationCenter& center, Workspace& workspace) {
  return {mainThread(), systemAlarm(), center, workspace, currentProcess(), newUuidString};
}

// The whole watchdog on the real clock, main loop and process, with short durations: a request
// whose permission never comes ends with status 1 and the one timeout line.
TEST(NotifierWatchdogDeathTest, WithRequestFailsAfterDuration) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::FakeNotificationCenter center;
  testing::FakeWorkspace workspace;
  EXPECT_EXIT(
      {
        boundChild();
        NotifierDelegate delegate(NotifierRequest{.title = "T"}, realPlatform(center, workspace),
                                  {.withRequest = 50ms, .withoutRequest = 10s});
        delegate.applicationWillFinishLaunching();
        delegate.applicationDidFinishLaunching();
        g_main_loop_run(g_main_loop_new(nullptr, FALSE));
      },
      ::testing::ExitedWithCode(1),
      "^Tolvar Notifier: timed out waiting for notification permission\n$");
}

TEST(NotifierWatchdogDeathTest, WithoutRequestExitsZeroAfterDuration) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::FakeNotificationCenter center;
  testing::FakeWorkspace workspace;
  EXPECT_EXIT(
      {
        boundChild();
        NotifierDelegate delegate(std::nullopt, realPlatform(center, workspace),
                                  {.withRequest = 10s, .withoutRequest = 50ms});
        delegate.applicationWillFinishLaunching();
        delegate.applicationDidFinishLaunching();
        g_main_loop_run(g_main_loop_new(nullptr, FALSE));
      },
      ::testing::ExitedWithCode(0), "^$");
}

// Points the session bus at a socket that takes connections and never answers, as a bus daemon
// that is stopped does. The socket lives in the abstract namespace, so nothing is left behind.
void useStalledSessionBus() {
  int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
  ASSERT_GE(listener, 0);
  const std::string name = "tolvar-stalled-bus-" + newUuidString();
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  // The leading NUL of sun_path puts the name in the abstract namespace.
  name.copy(address.sun_path + 1, sizeof address.sun_path - 2);
  ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr*>(&address),
                 static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + name.size())),
            0);
  ASSERT_EQ(listen(listener, 16), 0);
  setenv("DBUS_SESSION_BUS_ADDRESS", ("unix:abstract=" + name).c_str(), 1);
}

struct StalledBusCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  const char* standardError;
};

// Names the case in test output instead of dumping its words.
void PrintTo(const StalledBusCase& testCase, std::ostream* out) { *out << testCase.name; }

const StalledBusCase kStalledBusCases[] = {
    {"Posting",
     {"--title", "T"},
     1,
     "^Tolvar Notifier: timed out waiting for notification permission\n$"},
    // The process that the bus starts for a click registers on the bus before anything else.
    {"ClickService", {"--gapplication-service"}, 0, "^$"},
};

class NotifierStalledBusDeathTest : public ::testing::TestWithParam<StalledBusCase> {};

// The program's own start-up on a bus that never answers: the watchdog still ends it.
TEST_P(NotifierStalledBusDeathTest, WatchdogEndsProcess) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  const StalledBusCase& stalled = GetParam();
  EXPECT_EXIT(
      {
        // Without the watchdog the process would hang.
        boundChild();
        useStalledSessionBus();
        Application& app = sharedApplication(stalled.arguments);
        NotifierDelegate delegate(NotifierRequest::fromArguments(stalled.arguments),
                                  realPlatform(currentNotificationCenter(), sharedWorkspace()),
                                  {.withRequest = 200ms, .withoutRequest = 200ms});
        app.setDelegate(&delegate);
        app.run();
      },
      ::testing::ExitedWithCode(stalled.status), stalled.standardError);
}

INSTANTIATE_TEST_SUITE_P(Processes, NotifierStalledBusDeathTest,
                         ::testing::ValuesIn(kStalledBusCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(NotifierUuidTest, RandomVersion4InUpperCase) {
  std::string first = newUuidString();
  std::string second = newUuidString();
  const char* form = "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}";
  EXPECT_THAT(first, ::testing::MatchesRegex(form));
  EXPECT_THAT(second, ::testing::MatchesRegex(form));
  EXPECT_NE(first, second);
}

struct SchemeCase {
  const char* text;
  std::optional<std::string> scheme;
};

const SchemeCase kSchemeCases[] = {
    {"tolvar://session/42", "tolvar"},
    {"TOLVAR://session/42", "TOLVAR"},
    {"Tolvar:x", "Tolvar"},
    {"a1+b.c-d:x", "a1+b.c-d"},
    {"tolvar:", "tolvar"},
    {"tolvar", std::nullopt},
    {"1abc:x", std::nullopt},
    {"", std::nullopt},
    {"tolvar://x/%zz", std::nullopt},
};

TEST(NotifierUrlSchemeTest, SchemeAsWritten) {
  for (const SchemeCase& scheme : kSchemeCases) {
    EXPECT_EQ(urlScheme(scheme.text), scheme.scheme) << scheme.text;
  }
}

}  // namespace
}  // namespace notifier
