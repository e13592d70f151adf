/*
 * Checks linkToOpen against a table of user infos, where each case says whether the "url" entry's
 * text comes back unchanged or nothing comes back. The table covers the exact lower-case "tolvar"
 * scheme and schemes that differ only in case, length or prefix. It also covers texts that do not
 * parse as absolute URLs, an embedded NUL, and a url entry that is missing or holds no string.
 */
#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>

#include "notifier.h"

namespace notifier {
namespace {

using namespace std::string_literals;

struct ClickCase {
  const char* name;
  UserInfo userInfo;
  bool opens;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ClickCase& testCase, std::ostream* out) { *out << testCase.name; }

const ClickCase kClickCases[] = {
    {"TolvarLink", {{"url", "tolvar://session/42?tab=diff"}}, true},
    {"TolvarSchemeOnly", {{"url", "tolvar:"}}, true},
    {"TolvarOpaqueLink", {{"url", "tolvar:open#top"}}, true},
    {"OtherEntriesBeside", {{"url", "tolvar://x"}, {"extra", std::nullopt}}, true},
    // The scheme is compared as written.
    {"CapitalizedScheme", {{"url", "Tolvar://session/42"}}, false},
    {"UpperCaseScheme", {{"url", "TOLVAR://session/42"}}, false},
    {"WebLink", {{"url", "https://example.com/"}}, false},
    {"LongerScheme", {{"url", "tolvars://x"}}, false},
    {"SchemePrefix", {{"url", "tolva://x"}}, false},
    {"EmptyLink", {{"url", ""}}, false},
    {"NoScheme", {{"url", "tolvar"}}, false},
    {"RelativePath", {{"url", "/session/42"}}, false},
    {"LeadingSpace", {{"url", " tolvar://x"}}, false},
    {"EmptyScheme", {{"url", "://x"}}, false},
    {"NotAUrl", {{"url", "tolvar://[not-an-address"}}, false},
    {"PortOutOfRange", {{"url", "tolvar://host:99999/"}}, false},
    {"EmbeddedNul", {{"url", "tolvar://x\0y"s}}, false},
    {"NoUrlEntry", {{"link", "tolvar://x"}}, false},
    {"NoUserInfo", {}, false},
    {"UrlNotAString", {{"url", std::nullopt}}, false},
};

class NotifierClickRuleTest : public ::testing::TestWithParam<ClickCase> {};

TEST_P(NotifierClickRuleTest, OpensOnlyTolvarLinks) {
  const ClickCase& click = GetParam();
  std::optional<std::string> link = linkToOpen(click.userInfo);
  // Every opening case has a string url entry, and the expected link is that text exactly.
  if (click.opens) {
    EXPECT_EQ(link, *click.userInfo.at("url"));
  } else {
    EXPECT_EQ(link, std::nullopt);
  }
}

// Each instance is named after its case, e.g.
// Links/NotifierClickRuleTest.OpensOnlyTolvarLinks/EmbeddedNul.
INSTANTIATE_TEST_SUITE_P(Links, NotifierClickRuleTest, ::testing::ValuesIn(kClickCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace notifier
