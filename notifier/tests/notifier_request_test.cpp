#include <gtest/gtest.h>

#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "notifier.h"

namespace notifier {
namespace {

struct ScanCase {
  const char* name;
  std::vector<std::string> words;
  std::optional<NotifierRequest> expected;
};

// Names the case in test output instead of dumping its bytes.
void PrintTo(const ScanCase& testCase, std::ostream* out) { *out << testCase.name; }

const ScanCase kScanCases[] = {
    {"NoWords", {}, std::nullopt},
    {"AllFourOptions",
     {"--title", "T", "--body", "B", "--url", "tolvar://x", "--group", "G"},
     NotifierRequest{"T", "B", "tolvar://x", "G"}},
    {"OnlyTitle", {"--title", "T"}, NotifierRequest{"T", "", "", ""}},
    {"RepeatedTitleKeepsLast", {"--title", "A", "--title", "B"}, NotifierRequest{"B", "", "", ""}},
    {"OptionsWithoutTitle", {"--body", "B", "--url", "tolvar://x", "--group", "G"}, std::nullopt},
    // An option as the last word has no value.
    {"TitleAsLastWord", {"--title"}, std::nullopt},
    {"BodyAsLastWordKeepsRequest", {"--title", "T", "--body"}, NotifierRequest{"T", "", "", ""}},
    // The word after an option is its value even when it is an option itself.
    {"TitleTakesOptionAsValue", {"--title", "--body", "x"}, NotifierRequest{"--body", "", "", ""}},
    {"BodyConsumesTitle", {"--body", "--title"}, std::nullopt},
    {"OtherWordsSkipped",
     {"extra", "--title", "T", "more", "--group", "G", "last"},
     NotifierRequest{"T", "", "", "G"}},
    {"CapitalOptionNotRecognized", {"--TITLE", "T"}, std::nullopt},
    {"EqualsFormNotRecognized", {"--title=T"}, std::nullopt},
    {"AbbreviationNotRecognized", {"--tit", "T"}, std::nullopt},
    {"SingleDashNotRecognized", {"-title", "T"}, std::nullopt},
    {"EmptyTitleIsARequest", {"--title", ""}, NotifierRequest{"", "", "", ""}},
    {"EmptyValuesKept",
     {"--title", "T", "--body", "", "--url", "", "--group", ""},
     NotifierRequest{"T", "", "", ""}},
    // The service word of the desktop's D-Bus activation is just another word.
    {"ServiceWordSkipped", {"--gapplication-service"}, std::nullopt},
    {"ValuesTakenVerbatim",
     {"--title", " spaced\ttitle\n", "--group", "--group"},
     NotifierRequest{" spaced\ttitle\n", "", "", "--group"}},
};

class NotifierRequestScanTest : public ::testing::TestWithParam<ScanCase> {};

TEST_P(NotifierRequestScanTest, BuildsRequestFromWords) {
  const ScanCase& scan = GetParam();
  EXPECT_EQ(NotifierRequest::fromArguments(scan.words), scan.expected);
}

INSTANTIATE_TEST_SUITE_P(Words, NotifierRequestScanTest, ::testing::ValuesIn(kScanCases),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace notifier
