// Tolvar Notifier as the host and the desktop meet it: posted on a private session bus, clicked
// through D-Bus activation, and without any bus at all.
#include <gio/gio.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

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

constexpr char kUuidForm[] = "[0-9A-F]{8}-[0-9A-F]{4}-4[0-9A-F]{3}-[89AB][0-9A-F]{3}-[0-9A-F]{12}";

// The user information that a notification carries to its click, as url -> string entries.
std::vector<std::pair<std::string, std::string>> entriesOf(GVariant* target) {
  std::vector<std::pair<std::string, std::string>> entries;
  if (target == nullptr || !g_variant_is_of_type(target, G_VARIANT_TYPE_VARDICT)) return entries;
  GVariantIter iter;
  const gchar* key = nullptr;
  GVariant* value = nullptr;
  g_variant_iter_init(&iter, target);
  while (g_variant_iter_loop(&iter, "{&sv}", &key, &value)) {
    entries.emplace_back(key, g_variant_is_of_type(value, G_VARIANT_TYPE_STRING)
                                  ? g_variant_get_string(value, nullptr)
                                  : "<not a string>");
  }
  return entries;
}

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

TEST_F(NotifierBlackboxTest, PostsNotificationOfRequest) {
  expectCleanSuccess(
      session.runNotifier({"--title", "Build finished", "--body", "All 42 tests passed", "--url",
                           "tolvar://session/7", "--group", "builds"}));
  const PostedNotification& posted = session.waitForNotifications(1).at(0);
  EXPECT_EQ(posted.applicationId, NOTIFIER_APPLICATION_ID);
  EXPECT_THAT(posted.id, MatchesRegex(std::string("builds-") + kUuidForm));
  EXPECT_EQ(posted.title, "Build finished");
  EXPECT_EQ(posted.body, "All 42 tests passed");
  EXPECT_EQ(posted.defaultAction, "app.click");
  EXPECT_THAT(entriesOf(posted.defaultActionTarget),
              ElementsAre(std::pair<std::string, std::string>("url", "tolvar://session/7")));
}

TEST_F(NotifierBlackboxTest, PostsTitleAloneWithEmptyGroupAndUrl) {
  expectCleanSuccess(session.runNotifier({"--title", "T"}));
  const PostedNotification& posted = session.waitForNotifications(1).at(0);
  EXPECT_THAT(posted.id, MatchesRegex(std::string("-") + kUuidForm));
  EXPECT_EQ(posted.title, "T");
  EXPECT_EQ(posted.body, "");
  EXPECT_THAT(entriesOf(posted.defaultActionTarget),
              ElementsAre(std::pair<std::string, std::string>("url", "")));
}

// The group, the thread of the notification, reaches the desktop as the start of the id.
TEST_F(NotifierBlackboxTest, TwoPostingsOfOneGroupShareThreadNotId) {
  expectCleanSuccess(session.runNotifier({"--title", "A", "--group", "builds"}));
  expectCleanSuccess(session.runNotifier({"--title", "B", "--group", "builds"}));
  const std::vector<PostedNotification>& posted = session.waitForNotifications(2);
  EXPECT_THAT(posted.at(0).id, MatchesRegex(std::string("builds-") + kUuidForm));
  EXPECT_THAT(posted.at(1).id, MatchesRegex(std::string("builds-") + kUuidForm));
  EXPECT_NE(posted.at(0).id, posted.at(1).id);
}

TEST_F(NotifierBlackboxTest, InvalidUtf8IsPostedWithReplacementCharacter) {
  expectCleanSuccess(session.runNotifier({"--title", "caf\xff", "--group", "g\xfe"}));
  const PostedNotification& posted = session.waitForNotifications(1).at(0);
  EXPECT_EQ(posted.title, "caf\xEF\xBF\xBD");
  EXPECT_THAT(posted.id, MatchesRegex(std::string("g\xEF\xBF\xBD-") + kUuidForm));
}

struct ClickCase {
  const char* name;
  const char* link;
  bool opened;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ClickCase& testCase, std::ostream* out) { *out << testCase.name; }

const ClickCase kClickCases[] = {
    {"TolvarLinkOpened", "tolvar://session/7?tab=diff", true},
    {"WebLinkNotOpened", "https://example.com/", false},
    {"CapitalizedSchemeNotOpened", "Tolvar://session/7", false},
    {"UpperCaseSchemeNotOpened", "TOLVAR://session/7", false},
    {"EmptyLinkNotOpened", "", false},
};

class NotifierClickBlackboxTest : public NotifierBlackboxTest,
                                  public ::testing::WithParamInterface<ClickCase> {};

// The whole road: the host posts, the desktop clicks the posted notification, the bus starts the
// notifier for the click, and the notifier opens the link or not and exits 0.
TEST_P(NotifierClickBlackboxTest, ClickStartsNotifierThatOpensOnlyTolvarLinks) {
  const ClickCase& click = GetParam();
  expectCleanSuccess(session.runNotifier({"--title", "T", "--url", click.link}));
  const PostedNotification& posted = session.waitForNotifications(1).at(0);
  ASSERT_EQ(posted.defaultAction.value_or("").rfind("app.", 0), 0u);

  expectCleanSuccess(session.click(posted.defaultAction->substr(4), posted.defaultActionTarget));
  if (click.opened) {
    EXPECT_THAT(session.openedLinks(), ElementsAre(click.link));
  } else {
    EXPECT_THAT(session.openedLinks(), IsEmpty());
  }
}

INSTANTIATE_TEST_SUITE_P(Links, NotifierClickBlackboxTest, ::testing::ValuesIn(kClickCases),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NotifierBlackboxTest, ClickWithoutStringUrlOpensNothing) {
  GVariantBuilder userInfo;
  g_variant_builder_init(&userInfo, G_VARIANT_TYPE_VARDICT);
  g_variant_builder_add(&userInfo, "{sv}", "url", g_variant_new_int32(7));
  GVariant* target = g_variant_ref_sink(g_variant_builder_end(&userInfo));
  expectCleanSuccess(session.click("click", target));
  g_variant_unref(target);
  EXPECT_THAT(session.openedLinks(), IsEmpty());
}

TEST_F(NotifierBlackboxTest, NoSessionBusFailsWithOneLine) {
  ProgramResult result = session.runNotifier({"--title", "T"}, /*withBus=*/false);
  EXPECT_TRUE(result.exited);
  EXPECT_EQ(result.status, 1);
  EXPECT_EQ(result.standardOutput, "");
  EXPECT_THAT(result.standardError, MatchesRegex("Tolvar Notifier: [^\n]+\n"));
}

// Runs for the full 15 seconds of the watchdog.
TEST_F(NotifierBlackboxTest, WithoutTitleExitsZeroAfterWatchdog) {
  expectCleanSuccess(session.runNotifier({"--body", "B", "--url", "tolvar://session/7"}));
  EXPECT_THAT(session.notifications(), IsEmpty());
  EXPECT_THAT(session.openedLinks(), IsEmpty());
}

}  // namespace
}  // namespace notifier::testing
