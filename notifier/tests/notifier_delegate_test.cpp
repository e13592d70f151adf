/*
 * Tests NotifierDelegate against fake platform parts: the launch callbacks, the watchdog alarm,
 * the permission request, posting the notification, the foreground presentation answer and opening
 * clicked links. The fixture builds one delegate over fakes that it owns. The main thread and the
 * alarm share one start log, so tests can check the order in which work was started. exitStatusOf
 * runs a callable and reports the exit status the delegate asked for, or nullopt when the callable
 * returned without ending the process. Parameterised suites cover the posting outcomes and the
 * kinds of click.
 */
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "fake_platform.h"
#include "notifier.h"

namespace notifier {
namespace {

using namespace std::chrono_literals;
using ::testing::ElementsAre;
using testing::exitStatusOf;
using ::testing::IsEmpty;

// A fixed UUID makes notification identifiers predictable, for example "builds-0F8E3C2A-…".
constexpr char kUuid[] = "0F8E3C2A-4B1D-4C6E-9A7B-1234567890AB";

const NotifierRequest kRequest{.title = "Build finished",
                               .body = "All 42 tests passed",
                               .url = "tolvar://session/7",
                               .group = "builds"};

class NotifierDelegateTest : public ::testing::Test {
 protected:
  // emplace destroys any delegate from an earlier call and builds a fresh one, so a test may call
  // this more than once. The returned reference stays valid only until the next call.
  NotifierDelegate& makeDelegate(std::optional<NotifierRequest> request) {
    return delegate_.emplace(std::move(request), NotifierPlatform{
                                                     .mainThread = mainThread,
                                                     .alarm = alarm,
                                                     .notificationCenter = center,
                                                     .workspace = workspace,
                                                     .process = process,
                                                     .newUuidString = [] { return kUuid; },
                                                 });
  }

  // Both launch callbacks, then the tasks they started: a request is then waiting for permission.
  NotifierDelegate& launch(std::optional<NotifierRequest> request) {
    NotifierDelegate& delegate = makeDelegate(std::move(request));
    delegate.applicationWillFinishLaunching();
    delegate.applicationDidFinishLaunching();
    // Runs the task queued by applicationDidFinishLaunching; with a request, this task is where
    // the permission request reaches the fake center.
    mainThread.runTasks();
    return delegate;
  }

  // Both mainThread and alarm append to this log ("task" and "alarm"), so tests can check which
  // was started first.
  testing::StartLog started;
  testing::FakeMainThread mainThread{started};
  testing::FakeAlarm alarm{started};
  testing::FakeNotificationCenter center;
  testing::FakeWorkspace workspace;
  testing::FakeProcess process;

 private:
  // Declared after the fakes, so it is destroyed before them and never outlives the platform parts
  // it was given.
  std::optional<NotifierDelegate> delegate_;
};

TEST_F(NotifierDelegateTest, WillFinishLaunchingInstallsDelegateAtCenter) {
  for (const std::optional<NotifierRequest>& request :
       {std::optional(kRequest), std::optional<NotifierRequest>()}) {
    // Cleared on each pass, so the check below proves that this pass's delegate installed itself.
    center.delegate = nullptr;
    NotifierDelegate& delegate = makeDelegate(request);
    delegate.applicationWillFinishLaunching();
    EXPECT_EQ(center.delegate, &delegate);
    // applicationWillFinishLaunching alone starts neither the watchdog nor a task.
    EXPECT_THAT(started, IsEmpty());
  }
}

TEST_F(NotifierDelegateTest, WithRequestStartsWatchdogThenPosting) {
  launch(kRequest);
  // The watchdog is armed before the posting task is started, and with a request it allows 120s.
  EXPECT_THAT(started, ElementsAre("alarm", "task"));
  ASSERT_EQ(alarm.firings.size(), 1u);
  EXPECT_EQ(alarm.firings[0].duration, 120s);
  EXPECT_THAT(center.authorizationOptions, ElementsAre(6u));
}

TEST_F(NotifierDelegateTest, WithoutRequestStartsOnlyWatchdog) {
  launch(std::nullopt);
  EXPECT_THAT(started, ElementsAre("alarm"));
  ASSERT_EQ(alarm.firings.size(), 1u);
  // Without a request the watchdog is shorter (15s) and no permission is asked for.
  EXPECT_EQ(alarm.firings[0].duration, 15s);
  EXPECT_THAT(center.authorizationOptions, IsEmpty());
}

TEST_F(NotifierDelegateTest, WatchdogWithRequestFailsWithTimeoutLine) {
  launch(kRequest);
  // Firing the watchdog while a request still waits for permission ends the process with status 1.
  EXPECT_EQ(exitStatusOf(alarm.firings.at(0).then), 1);
  EXPECT_EQ(process.standardError,
            "Tolvar Notifier: timed out waiting for notification permission\n");
  // The timeout line goes out in a single write to standard error.
  EXPECT_EQ(process.standardErrorWrites, 1);
}

TEST_F(NotifierDelegateTest, WatchdogWithoutRequestExitsZeroSilently) {
  launch(std::nullopt);
  EXPECT_EQ(exitStatusOf(alarm.firings.at(0).then), 0);
  EXPECT_EQ(process.standardError, "");
}

TEST_F(NotifierDelegateTest, PostsContentOfRequest) {
  launch(kRequest);
  // Granting permission does not end the process: it goes on to wait for the add completion.
  EXPECT_EQ(exitStatusOf([&] { center.authorizationCompletion(true, std::nullopt); }),
            std::nullopt);
  ASSERT_EQ(center.added.size(), 1u);
  const NotificationRequest& posted = center.added[0];
  // The identifier is the group, a hyphen and the UUID, so requests in one group still get
  // distinct identifiers.
  EXPECT_EQ(posted.identifier, std::string("builds-") + kUuid);
  EXPECT_EQ(posted.content.title, "Build finished");
  EXPECT_EQ(posted.content.body, "All 42 tests passed");
  EXPECT_EQ(posted.content.threadIdentifier, "builds");
  EXPECT_EQ(posted.content.userInfo, (UserInfo{{"url", "tolvar://session/7"}}));
  EXPECT_EQ(posted.content.sound, NotificationSound::defaultSound);
}

TEST_F(NotifierDelegateTest, PostsEmptyGroupAndUrl) {
  launch(NotifierRequest{.title = "T"});
  center.authorizationCompletion(true, std::nullopt);
  ASSERT_EQ(center.added.size(), 1u);
  // With no group the identifier still starts with the hyphen: "-" followed by the UUID.
  EXPECT_EQ(center.added[0].identifier, std::string("-") + kUuid);
  EXPECT_EQ(center.added[0].content.threadIdentifier, "");
  EXPECT_EQ(center.added[0].content.body, "");
  // The entry is there even when the link is empty.
  EXPECT_EQ(center.added[0].content.userInfo, (UserInfo{{"url", ""}}));
}

// One posting outcome: the permission answer, an optional error for the authorization and for the
// add, whether a notification reached the center, and the expected exit status and standard error
// text.
struct PostingCase {
  const char* name;
  bool granted;
  std::optional<std::string> authorizationError;
  std::optional<std::string> addError;
  bool adds;
  int status;
  std::string standardError;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const PostingCase& testCase, std::ostream* out) { *out << testCase.name; }

// An authorization error is reported in place of the refusal message and blocks the add even when
// permission was granted.
const PostingCase kPostingCases[] = {
    {"Added", true, std::nullopt, std::nullopt, true, 0, ""},
    {"AddFails", true, std::nullopt, "the desktop is gone", true, 1,
     "Tolvar Notifier: the desktop is gone\n"},
    {"PermissionRefused", false, std::nullopt, std::nullopt, false, 1,
     "Tolvar Notifier: notifications are turned off for Tolvar Notifier in System Settings\n"},
    {"AuthorizationErrorWinsOverGrant", true, "no session bus", std::nullopt, false, 1,
     "Tolvar Notifier: no session bus\n"},
    {"AuthorizationErrorWithRefusal", false, "no session bus", std::nullopt, false, 1,
     "Tolvar Notifier: no session bus\n"},
    // The message is written as it is, with one more line feed.
    {"MessageEndingInLineFeed", true, "no session bus\n", std::nullopt, false, 1,
     "Tolvar Notifier: no session bus\n\n"},
};

class NotifierPostingTest : public NotifierDelegateTest,
                            public ::testing::WithParamInterface<PostingCase> {};

TEST_P(NotifierPostingTest, EndsProcessWithOutcome) {
  const PostingCase& posting = GetParam();
  launch(kRequest);
  std::optional<int> status = exitStatusOf([&] {
    center.authorizationCompletion(posting.granted, posting.authorizationError);
    // addCompletion is called in every case. Where nothing is added, the expected status and text
    // are still those that the authorization answer calls for.
    center.addCompletion(posting.addError);
  });
  EXPECT_EQ(status, posting.status);
  EXPECT_EQ(center.added.size(), posting.adds ? 1u : 0u);
  EXPECT_EQ(process.standardError, posting.standardError);
  // Each outcome writes standard error at most once; success writes nothing.
  EXPECT_LE(process.standardErrorWrites, 1);
}

INSTANTIATE_TEST_SUITE_P(Outcomes, NotifierPostingTest, ::testing::ValuesIn(kPostingCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NotifierDelegateTest, PresentsAsBannerListAndSound) {
  NotifierDelegate& delegate = launch(kRequest);
  std::vector<unsigned> answers;
  delegate.userNotificationCenterWillPresentNotification(
      Notification{}, [&](unsigned options) { answers.push_back(options); });
  // The options are handed to the completion before the method returns, and only once.
  EXPECT_THAT(answers, ElementsAre(26u));
}

// Builds a click whose only user info is the link, the same entry that posting stores under "url".
NotificationResponse clickOn(std::string link) {
  NotificationResponse response;
  response.notification.request.content.userInfo = {{"url", std::move(link)}};
  return response;
}

struct ClickCase {
  const char* name;
  bool withRequest;
  std::string link;
  bool opens;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ClickCase& testCase, std::ostream* out) { *out << testCase.name; }

// Only the lowercase tolvar scheme is opened. A web link and a capitalised scheme are refused,
// whether or not a request is posting.
const ClickCase kClickCases[] = {
    {"TolvarLinkWithoutRequest", false, "tolvar://session/7", true},
    {"WebLinkWithoutRequest", false, "https://example.com/", false},
    {"TolvarLinkWithRequest", true, "tolvar://session/7", true},
    {"CapitalSchemeWithRequest", true, "TOLVAR://session/7", false},
};

class NotifierClickTest : public NotifierDelegateTest,
                          public ::testing::WithParamInterface<ClickCase> {};

TEST_P(NotifierClickTest, OpensTolvarLinkOnMainThread) {
  const ClickCase& click = GetParam();
  NotifierDelegate& delegate = launch(click.withRequest ? std::optional(kRequest) : std::nullopt);
  int completions = 0;
  delegate.userNotificationCenterDidReceiveNotificationResponse(clickOn(click.link),
                                                                [&] { ++completions; });
  // Nothing happens inside the callback itself.
  EXPECT_THAT(workspace.opened, IsEmpty());

  // The link is opened from a main-thread task, so the tasks run here, where an exit can be
  // caught.
  std::optional<int> status = exitStatusOf([&] {
    mainThread.runTasks();
    if (click.opens) {
      EXPECT_THAT(workspace.opened, ElementsAre(click.link));
      // The click waits until the link's handler has it.
      EXPECT_EQ(completions, 0);
      // Signals that the link's handler has it. Only after this does the click's completion run
      // and, without a request, the process end.
      workspace.openCompletion();
    } else {
      EXPECT_THAT(workspace.opened, IsEmpty());
    }
  });
  // The posting goes on; the click only hands over its link.
  EXPECT_EQ(status, click.withRequest ? std::nullopt : std::optional(0));
  // Called before the process ends, so that the desktop learns that the click was handled.
  EXPECT_EQ(completions, 1);
  EXPECT_EQ(process.standardError, "");
}

// A handler that the bus has to start gets the link only later: the process must not end before.
TEST_F(NotifierDelegateTest, ClickWithoutRequestExitsOnlyOnceLinkIsOpened) {
  NotifierDelegate& delegate = launch(std::nullopt);
  delegate.userNotificationCenterDidReceiveNotificationResponse(clickOn("tolvar://session/7"),
                                                                [] {});
  // The open has started but not completed, so the process is still running.
  EXPECT_EQ(exitStatusOf([&] { mainThread.runTasks(); }), std::nullopt);
  ASSERT_TRUE(workspace.openCompletion);
  EXPECT_EQ(exitStatusOf(workspace.openCompletion), 0);
}

// A second click can be accepted while the first link is still being opened: the process that
// the desktop started for clicks ends only once every click it took has been handled.
TEST_F(NotifierDelegateTest, ClickProcessEndsOnlyAfterEveryAcceptedClick) {
  NotifierDelegate& delegate = launch(std::nullopt);
  std::vector<std::function<void()>> openings;
  // Collects each open's completion, so several openings can stay pending at once.
  workspace.onOpen = [&](std::function<void()> completion) { openings.push_back(completion); };
  int completions = 0;
  for (const char* link : {"tolvar://session/1", "tolvar://session/2", "https://example.com/"}) {
    delegate.userNotificationCenterDidReceiveNotificationResponse(clickOn(link),
                                                                  [&] { ++completions; });
  }
  // The web link is refused at once; both tolvar links are still being opened.
  EXPECT_EQ(exitStatusOf([&] { mainThread.runTasks(); }), std::nullopt);
  EXPECT_THAT(workspace.opened, ElementsAre("tolvar://session/1", "tolvar://session/2"));
  ASSERT_EQ(openings.size(), 2u);
  // Completing the second opening first does not end the process, because the first is still
  // pending. Completing the first then ends it with 0.
  EXPECT_EQ(exitStatusOf(openings[1]), std::nullopt);
  EXPECT_EQ(exitStatusOf(openings[0]), 0);
  // Each click's completion ran before the end, so the desktop has every answer.
  EXPECT_EQ(completions, 3);
}

// Test names come from the case names.
INSTANTIATE_TEST_SUITE_P(Clicks, NotifierClickTest, ::testing::ValuesIn(kClickCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace notifier
