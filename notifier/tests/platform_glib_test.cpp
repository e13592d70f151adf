// The GLib implementations that need no session bus: the main thread and its boot-clock sleep,
// the watchdog on the real clock and process, UUIDs and URL schemes.
#include <glib.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <optional>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "notifier.h"
#include "platform/url.h"
#include "platform/uuid.h"

namespace notifier {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using ::testing::UnorderedElementsAre;

class NotifierMainThreadTest : public ::testing::Test {
 protected:
  ~NotifierMainThreadTest() override { g_main_loop_unref(loop_); }

  void runLoop() { g_main_loop_run(loop_); }
  void quitLoop() { g_main_loop_quit(loop_); }

 private:
  GMainLoop* loop_ = g_main_loop_new(nullptr, FALSE);
};

TEST_F(NotifierMainThreadTest, TasksRunLaterInOrder) {
  std::vector<std::string> steps;
  mainThread().startTask([&] { steps.push_back("first"); });
  mainThread().startTask([&] {
    steps.push_back("second");
    quitLoop();
  });
  steps.push_back("started");
  runLoop();
  EXPECT_THAT(steps, ElementsAre("started", "first", "second"));
}

TEST_F(NotifierMainThreadTest, SleepsEndOnLoop) {
  std::vector<std::string> steps;
  auto record = [&](const char* step) {
    return [&, step] {
      steps.push_back(step);
      if (steps.size() == 3) quitLoop();
    };
  };
  mainThread().sleepThen(30ms, record("long"));
  mainThread().sleepThen(1ms, record("short"));
  // A zero duration still ends on the loop, not inside the call.
  mainThread().sleepThen(0ms, record("none"));
  EXPECT_TRUE(steps.empty());
  runLoop();
  EXPECT_THAT(steps, UnorderedElementsAre("none", "short", "long"));
}

// The whole watchdog on the real clock, main loop and process, with short durations: a request
// whose permission never comes ends with status 1 and the one timeout line.
TEST(NotifierWatchdogDeathTest, WithRequestFailsAfterDuration) {
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  testing::FakeNotificationCenter center;
  testing::FakeWorkspace workspace;
  EXPECT_EXIT(
      {
        NotifierDelegate delegate(
            NotifierRequest{.title = "T"},
            {mainThread(), center, workspace, currentProcess(), newUuidString},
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
        NotifierDelegate delegate(
            std::nullopt, {mainThread(), center, workspace, currentProcess(), newUuidString},
            {.withRequest = 10s, .withoutRequest = 50ms});
        delegate.applicationWillFinishLaunching();
        delegate.applicationDidFinishLaunching();
        g_main_loop_run(g_main_loop_new(nullptr, FALSE));
      },
      ::testing::ExitedWithCode(0), "^$");
}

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
