// Tolvar Notifier as the host and the desktop meet it: posted on a private session bus to each
// kind of notification service, clicked through D-Bus activation, on a bus that has stalled, and
// without any bus at all.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <ostream>
#include <string>
#include <utility>
#include <vector>

#include "session_bus.h"

namespace notifier::testing {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::MatchesRegex;
using ::testing::Pair;

constexpr char kUuidForm[] = "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}";

void expectCleanSuccess(const ProgramResult& result) {
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 0);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError, "");
}

class NotifierBlackboxTest : public ::testing::Test {
 protected:
  SessionBus session;
};

const std::vector<std::string> kFullRequest = {
    "--title", "Build finished",     "--body",  "All 42 tests passed",
    "--url",   "tolvar://session/7", "--group", "builds"};

// Exit 0 means that the service has the notification: it is recorded by the time the process ends.
TEST_F(NotifierBlackboxTest, PostsNotificationOfRequest) {
  expectCleanSuccess(session.runNotifier(kFullRequest));
  const std::vector<PostedNotification> notifications = session.notifications();
  ASSERT_EQ(notifications.size(), 1u);
  const PostedNotification& posted = notifications[0];
  EXPECT_EQ(posted.applicationId, NOTIFIER_APPLICATION_ID);
  EXPECT_THAT(posted.id, MatchesRegex(std::string("builds-") + kUuidForm));
  // Every field, and nothing else: the click's action carries the link as its one entry.
  EXPECT_THAT(
      posted.fields,
      ElementsAre(Pair("body", "'All 42 tests passed'"), Pair("default-action", "'app.click'"),
                  Pair("default-action-target", "{'url': <'tolvar://session/7'>}"),
                  Pair("title", "'Build finished'")));
}

TEST_F(NotifierBlackboxTest, PostsTitleAloneWithEmptyGroupAndUrl) {
  expectCleanSuccess(session.runNotifier({"--title", "T"}));
  const std::vector<PostedNotification> notifications = session.notifications();
  ASSERT_EQ(notifications.size(), 1u);
  const PostedNotification& posted = notifications[0];
  EXPECT_THAT(posted.id, MatchesRegex(std::string("-") + kUuidForm));
  EXPECT_THAT(posted.fields,
              ElementsAre(Pair("body", "''"), Pair("default-action", "'app.click'"),
                          Pair("default-action-target", "{'url': <''>}"), Pair("title", "'T'")));
}

// The group, the thread of the notification, reaches the desktop as the start of the id.
TEST_F(NotifierBlackboxTest, TwoPostingsOfOneGroupShareThreadNotId) {
  expectCleanSuccess(session.runNotifier({"--title", "A", "--group", "builds"}));
  expectCleanSuccess(session.runNotifier({"--title", "B", "--group", "builds"}));
  const std::vector<PostedNotification> posted = session.notifications();
  ASSERT_EQ(posted.size(), 2u);
  EXPECT_THAT(posted.at(0).id, MatchesRegex(std::string("builds-") + kUuidForm));
  EXPECT_THAT(posted.at(1).id, MatchesRegex(std::string("builds-") + kUuidForm));
  EXPECT_NE(posted.at(0).id, posted.at(1).id);
}

TEST_F(NotifierBlackboxTest, InvalidUtf8IsPostedWithReplacementCharacter) {
  expectCleanSuccess(session.runNotifier({"--title", "caf\xff", "--group", "g\xfe"}));
  const std::vector<PostedNotification> notifications = session.notifications();
  ASSERT_EQ(notifications.size(), 1u);
  const PostedNotification& posted = notifications[0];
  EXPECT_EQ(posted.title, "caf\xEF\xBF\xBD");
  EXPECT_THAT(posted.id, MatchesRegex(std::string("g\xEF\xBF\xBD-") + kUuidForm));
}

// Without a resident service the bus starts one from its service file for the first call; the
// notifier stays until the service has answered, so the notification is not lost.
TEST(NotifierServiceBlackboxTest, ServiceStartedOnDemandGetsNotification) {
  SessionBus session({.notifications = NotificationService::gtkOnDemand});
  expectCleanSuccess(session.runNotifier(kFullRequest));
  const std::vector<PostedNotification> notifications = session.notifications();
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0].title, "Build finished");
  EXPECT_THAT(notifications[0].id, MatchesRegex(std::string("builds-") + kUuidForm));
}

// KDE, XFCE, dunst and mako serve only the freedesktop interface.
TEST(NotifierServiceBlackboxTest, FreedesktopServiceGetsNotifyWithDefaultAction) {
  SessionBus session({.notifications = NotificationService::freedesktop});
  expectCleanSuccess(session.runNotifier(kFullRequest));
  EXPECT_THAT(session.notifications(), IsEmpty());
  const std::vector<FreedesktopNotification> notifications = session.freedesktopNotifications();
  ASSERT_EQ(notifications.size(), 1u);
  const FreedesktopNotification& posted = notifications[0];
  EXPECT_EQ(posted.applicationName, "Tolvar Notifier");
  // A new notification: any other id would replace a notification of another application.
  EXPECT_EQ(posted.replacesId, 0u);
  EXPECT_EQ(posted.appIcon, "");
  EXPECT_EQ(posted.summary, "Build finished");
  EXPECT_EQ(posted.body, "All 42 tests passed");
  // Actions come as pairs of key and label; a service may show the label on a button.
  EXPECT_THAT(posted.actions, ElementsAre("default", "Open"));
  EXPECT_THAT(posted.hints,
              ElementsAre(Pair("desktop-entry", std::string("'") + NOTIFIER_APPLICATION_ID + "'")));
  // The desktop decides how long it shows the notification; 0 would pin it until dismissed.
  EXPECT_EQ(posted.expireTimeout, -1);
}

TEST(NotifierServiceBlackboxTest, FreedesktopTitleIsPostedAsValidUtf8) {
  SessionBus session({.notifications = NotificationService::freedesktop});
  expectCleanSuccess(session.runNotifier({"--title", "caf\xff", "--body", "b\xfe"}));
  const std::vector<FreedesktopNotification> notifications = session.freedesktopNotifications();
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0].summary, "caf\xEF\xBF\xBD");
  EXPECT_EQ(notifications[0].body, "b\xEF\xBF\xBD");
}

struct BodyCase {
  const char* name;
  NotificationService service;
  const char* body;  // as the service gets it
};

void PrintTo(const BodyCase& testCase, std::ostream* out) { *out << testCase.name; }

constexpr char kBodyWithMarkup[] = "if (a < b && c > d) <b>x</b>";

const BodyCase kBodyCases[] = {
    {"AsItIsWithoutMarkup", NotificationService::freedesktop, kBodyWithMarkup},
    // A service that reads markup would show bold text, or lose the body after the stray "<".
    {"EscapedForMarkup", NotificationService::freedesktopWithMarkup,
     "if (a &lt; b &amp;&amp; c &gt; d) &lt;b&gt;x&lt;/b&gt;"},
};

class NotifierPlainBodyBlackboxTest : public ::testing::TestWithParam<BodyCase> {};

// The host sends plain text, and the desktop shows it as such.
TEST_P(NotifierPlainBodyBlackboxTest, BodyShownAsPlainText) {
  const BodyCase& body = GetParam();
  SessionBus session({.notifications = body.service});
  expectCleanSuccess(session.runNotifier({"--title", "<T>", "--body", kBodyWithMarkup}));
  const std::vector<FreedesktopNotification> notifications = session.freedesktopNotifications();
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0].body, body.body);
  // The summary is never markup.
  EXPECT_EQ(notifications[0].summary, "<T>");
  EXPECT_EQ(session.capabilityQueries(), 1u);
}

INSTANTIATE_TEST_SUITE_P(Services, NotifierPlainBodyBlackboxTest, ::testing::ValuesIn(kBodyCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FallbackCase {
  const char* name;
  NotificationService service;
};

void PrintTo(const FallbackCase& testCase, std::ostream* out) { *out << testCase.name; }

const FallbackCase kFallbackCases[] = {
    {"GtkServiceExitsAtStart", NotificationService::gtkFailingToStart},
    {"GtkServiceProgramMissing", NotificationService::gtkNotStartable},
    {"GtkNameOwnedWithoutService", NotificationService::gtkWithoutObject},
};

class NotifierFallbackBlackboxTest : public ::testing::TestWithParam<FallbackCase> {};

// A GNOME-style service that is absent or cannot start does not cost the notification: it goes to
// the freedesktop service.
TEST_P(NotifierFallbackBlackboxTest, FreedesktopServiceGetsNotification) {
  SessionBus session({.notifications = GetParam().service});
  expectCleanSuccess(session.runNotifier(kFullRequest));
  const std::vector<FreedesktopNotification> notifications = session.freedesktopNotifications();
  ASSERT_EQ(notifications.size(), 1u);
  EXPECT_EQ(notifications[0].summary, "Build finished");
  EXPECT_EQ(notifications[0].body, "All 42 tests passed");
}

INSTANTIATE_TEST_SUITE_P(Services, NotifierFallbackBlackboxTest,
                         ::testing::ValuesIn(kFallbackCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct FailedPostingCase {
  const char* name;
  NotificationService service;
  const char* standardError;  // a regular expression
  std::size_t calls;          // AddNotification calls that the service got
};

void PrintTo(const FailedPostingCase& testCase, std::ostream* out) { *out << testCase.name; }

const FailedPostingCase kFailedPostingCases[] = {
    // The bus answers the freedesktop call itself: nobody serves that name.
    {"NoNotificationService", NotificationService::none,
     "Tolvar Notifier: [^\n]*org\\.freedesktop\\.Notifications[^\n]*\n", 0},
    {"ServiceRefuses", NotificationService::gtkRefusing,
     "Tolvar Notifier: Notifications are turned off for this application\n", 1},
};

class NotifierFailedPostingBlackboxTest : public ::testing::TestWithParam<FailedPostingCase> {};

TEST_P(NotifierFailedPostingBlackboxTest, FailsWithServiceErrorLine) {
  const FailedPostingCase& posting = GetParam();
  SessionBus session({.notifications = posting.service});
  ProgramResult result = session.runNotifier(kFullRequest);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_THAT(result.standardError, MatchesRegex(posting.standardError));
  EXPECT_EQ(session.notifications().size(), posting.calls);
}

INSTANTIATE_TEST_SUITE_P(Services, NotifierFailedPostingBlackboxTest,
                         ::testing::ValuesIn(kFailedPostingCases),
                         [](const auto& info) { return std::string(info.param.name); });

struct ClickCase {
  const char* name;
  const char* link;
  bool opened;
  LinkHandler handler = LinkHandler::program;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ClickCase& testCase, std::ostream* out) { *out << testCase.name; }

const ClickCase kClickCases[] = {
    {"TolvarLinkOpened", "tolvar://session/7?tab=diff", true},
    // The handler is not running: the bus starts it, and the link reaches it through D-Bus.
    {"TolvarLinkOpenedByHandlerTheBusStarts", "tolvar://session/7?tab=diff", true,
     LinkHandler::dbusActivatable},
    {"WebLinkNotOpened", "https://example.com/", false},
    {"CapitalizedSchemeNotOpened", "Tolvar://session/7", false},
    {"UpperCaseSchemeNotOpened", "TOLVAR://session/7", false},
    {"EmptyLinkNotOpened", "", false},
};

// The notifier took the click (its answer left before it ended), and the process that the bus
// started for it ran and ended cleanly. Without this, a click that never reaches the program would
// look like a link that is rightly not opened.
void expectClickHandled(const ClickResult& click) {
  for (const std::string& error : click.deliveryErrors) EXPECT_EQ(error, "");
  expectCleanSuccess(click.program);
}

class NotifierClickBlackboxTest : public ::testing::TestWithParam<ClickCase> {};

// The whole road: the host posts, the desktop clicks the posted notification, the bus starts the
// notifier for the click, and the notifier opens the link or not and exits 0.
TEST_P(NotifierClickBlackboxTest, ClickStartsNotifierThatOpensOnlyTolvarLinks) {
  const ClickCase& click = GetParam();
  SessionBus session({.links = click.handler});
  expectCleanSuccess(session.runNotifier({"--title", "T", "--url", click.link}));
  const std::vector<PostedNotification> notifications = session.notifications();
  ASSERT_EQ(notifications.size(), 1u);
  const PostedNotification& posted = notifications[0];
  ASSERT_EQ(posted.defaultAction.value_or("").rfind("app.", 0), 0u);

  expectClickHandled(
      session.click(posted.defaultAction->substr(4), posted.defaultActionTarget.get()));
  if (click.opened) {
    EXPECT_THAT(session.openedLinks(), ElementsAre(click.link));
  } else {
    EXPECT_THAT(session.openedLinks(), IsEmpty());
  }
  // Once it has handled the click the process gives up the application id while it still runs:
  // a click that comes as it ends then starts a new process rather than reaching one that is
  // going away.
  EXPECT_THAT(
      session.applicationIdHistory(),
      ElementsAre("owner 1 takes the name", "owner 1 answers a click", "owner 1 releases the name",
                  "the name has no owner", "owner 1 leaves the bus"));
}

INSTANTIATE_TEST_SUITE_P(Links, NotifierClickBlackboxTest, ::testing::ValuesIn(kClickCases),
                         [](const auto& info) { return std::string(info.param.name); });

VariantPtr userInfoWithUrl(const char* link) {
  GVariantBuilder userInfo;
  g_variant_builder_init(&userInfo, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&userInfo, "{sv}", "url", g_variant_new_string(link));
  return VariantPtr(g_variant_ref_sink(g_variant_builder_end(&userInfo)), g_variant_unref);
}

class NotifierSecondClickBlackboxTest : public ::testing::TestWithParam<LinkHandler> {};

// A user who clicks a second notification while the process that the first click started is
// still opening its link: that process takes the second click too, and must open it before it
// ends, or leave it to a process of its own.
TEST_P(NotifierSecondClickBlackboxTest, BothClicksOpenTheirLinks) {
  SessionBus session({.links = GetParam()});
  VariantPtr first = userInfoWithUrl("tolvar://session/1");
  VariantPtr second = userInfoWithUrl("tolvar://session/2");
  ClickResult result =
      session.clicks("click", {first.get(), second.get()}, std::chrono::milliseconds(150));
  expectClickHandled(result);
  EXPECT_THAT(session.openedLinks(),
              ::testing::UnorderedElementsAre("tolvar://session/1", "tolvar://session/2"));
}

INSTANTIATE_TEST_SUITE_P(Handlers, NotifierSecondClickBlackboxTest,
                         ::testing::Values(LinkHandler::program, LinkHandler::dbusActivatable),
                         [](const auto& info) { return std::string(nameOf(info.param)); });

TEST_F(NotifierBlackboxTest, ClickWithoutStringUrlOpensNothing) {
  GVariantBuilder userInfo;
  g_variant_builder_init(&userInfo, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&userInfo, "{sv}", "url", g_variant_new_int32(7));
  GVariant* target = g_variant_ref_sink(g_variant_builder_end(&userInfo));
  expectClickHandled(session.click("click", target));
  g_variant_unref(target);
  EXPECT_THAT(session.openedLinks(), IsEmpty());
}

TEST_F(NotifierBlackboxTest, NoSessionBusFailsWithOneLine) {
  ProgramResult result = session.runNotifier({"--title", "T"}, {.withBus = false});
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_THAT(result.standardError, MatchesRegex("Tolvar Notifier: [^\n]+\n"));
}

// A limit on file sizes that the failure line passes ends the process with status 1 and the part
// of the line that fits, not by SIGXFSZ.
TEST_F(NotifierBlackboxTest, FileSizeLimitOnStandardErrorEndsWithTheFailureStatus) {
  ProgramResult result =
      session.runNotifier({"--title", "T"}, {.withBus = false, .standardErrorFileLimit = 8});
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.standardError, "Tolvar N");
}

// With too few descriptors GLib cannot set up its main loop or the bus connection and gives up
// with a fatal error: the process still ends with status 1 and one line, not by a signal.
TEST_F(NotifierBlackboxTest, FatalGlibErrorFailsWithOneLine) {
#ifdef NOTIFIER_SANITIZED
  GTEST_SKIP() << "the sanitizers' own checks need descriptors that this test takes away";
#endif
  for (unsigned limit : {5u, 6u, 7u, 8u}) {
    ProgramResult result = session.runNotifier({"--title", "T"}, {.openFileLimit = limit});
    EXPECT_TRUE(result.exited) << limit;
    EXPECT_EQ(result.status, 1) << limit;
    EXPECT_EQ(result.standardOutput, "") << limit;
    EXPECT_THAT(result.standardError, MatchesRegex("Tolvar Notifier: [^\n]+\n")) << limit;
  }
}

// Runs for the full 15 seconds of the watchdog.
TEST_F(NotifierBlackboxTest, WithoutTitleExitsZeroAfterWatchdog) {
  expectCleanSuccess(session.runNotifier({"--body", "B", "--url", "tolvar://session/7"}));
  EXPECT_THAT(session.notifications(), IsEmpty());
  EXPECT_THAT(session.openedLinks(), IsEmpty());
}

struct BusGoneCase {
  const char* name;
  std::vector<std::string> arguments;
  int status;
  const char* standardError;  // a regular expression
};

void PrintTo(const BusGoneCase& testCase, std::ostream* out) { *out << testCase.name; }

const BusGoneCase kBusGoneCases[] = {
    // The posting's call fails with the connection's error.
    {"WhilePosting", kFullRequest, 1, "Tolvar Notifier: [^\n]+\n"},
    // The click process, waiting for a click, lives on until its watchdog (15 seconds).
    {"WhileWaitingForClick", {"--gapplication-service"}, 0, ""},
};

class NotifierBusGoneBlackboxTest : public ::testing::TestWithParam<BusGoneCase> {};

// A session bus that goes away while the notifier waits on it does not end it by a signal.
TEST_P(NotifierBusGoneBlackboxTest, ProcessEndsByItsOwnPath) {
  const BusGoneCase& gone = GetParam();
  SessionBus session({.notifications = NotificationService::gtkSilent});
  ProgramResult result =
      session.runNotifier(gone.arguments, {.onceWaiting = [&] { session.killBus(); }});
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, gone.status);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_THAT(result.standardError, MatchesRegex(gone.standardError));
}

INSTANTIATE_TEST_SUITE_P(Processes, NotifierBusGoneBlackboxTest, ::testing::ValuesIn(kBusGoneCases),
                         [](const auto& info) { return std::string(info.param.name); });

// A service that takes the notification and never answers: the posting waits for it until the
// watchdog ends the process, not for a time limit of the call. This build of the notifier has a
// posting watchdog of 30 seconds, longer than GDBus's default time limit of 25 seconds.
TEST(NotifierServiceBlackboxTest, ServiceThatNeverAnswersEndsByWatchdog) {
  SessionBus session({.notifications = NotificationService::gtkSilent});
  ProgramResult result =
      session.runNotifier(kFullRequest, {.program = NOTIFIER_WITH_SHORT_WATCHDOG_PATH});
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_EQ(result.standardError,
            "Tolvar Notifier: timed out waiting for notification permission\n");
}

struct StalledBusCase {
  const char* name;
  std::vector<std::string> arguments;
};

void PrintTo(const StalledBusCase& testCase, std::ostream* out) { *out << testCase.name; }

// Each runs for the full 15 seconds of the watchdog.
const StalledBusCase kStalledBusCases[] = {
    {"WithoutTitle", {"--body", "B"}},
    // As the bus starts it for a click: it registers on the bus first.
    {"ClickService", {"--gapplication-service"}},
};

class NotifierStalledBusBlackboxTest : public ::testing::TestWithParam<StalledBusCase> {};

// A bus daemon that stops answering cannot keep the notifier alive: its watchdog ends it.
TEST_P(NotifierStalledBusBlackboxTest, WatchdogEndsProcess) {
  SessionBus session;
  session.stopBus();
  expectCleanSuccess(session.runNotifier(GetParam().arguments));
}

INSTANTIATE_TEST_SUITE_P(Processes, NotifierStalledBusBlackboxTest,
                         ::testing::ValuesIn(kStalledBusCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace notifier::testing
