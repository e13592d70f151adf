// The viewer URL of a branch change: trimming of the tool's output, then the token prefix, the
// forbidden characters and the request-path rule.
#include "server/commands/navigation_url.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

constexpr std::string_view kToken = "tok-0123456789abcdef";

struct TrimCase {
  std::string output;
  std::string url;
};

TEST(NavigationUrlFromOutput, TrimsUnicodeWhiteSpaceAtBothEnds) {
  const TrimCase kCases[] = {
      {"vorn-diff-viewer://t/a.patch", "vorn-diff-viewer://t/a.patch"},
      {"vorn-diff-viewer://t/a.patch\n", "vorn-diff-viewer://t/a.patch"},
      {"  \t\r\n vorn-diff-viewer://t/a.patch\n   \n", "vorn-diff-viewer://t/a.patch"},
      {"\xC2\xA0\xE2\x80\x83u\xE3\x80\x80", "u"},  // NO-BREAK SPACE, EM SPACE, IDEOGRAPHIC SPACE
      {"\xC2\x85u\xE2\x80\xA8\xE2\x80\xA9", "u"},  // NEXT LINE, LINE and PARAGRAPH SEPARATOR
      {"\x0B\x0Cu\x1C", "u\x1C"},  // VT and FF are white space; FILE SEPARATOR is not
      {"\xE2\x80\x8Bu\xEF\xBB\xBF", "\xE2\x80\x8Bu\xEF\xBB\xBF"},  // ZWSP and BOM are not
      {"a b", "a b"},                                              // inner space kept
      {" \n\t ", ""},
      {"", ""},
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(navigation_url_from_output(c.output), c.url) << c.output;
  }
}

TEST(NavigationUrlFromOutput, ReplacesIllFormedBytes) {
  EXPECT_EQ(navigation_url_from_output(" a\xFF"
                                       "b\n"),
            "a\xEF\xBF\xBD"
            "b");
  EXPECT_EQ(navigation_url_from_output("\xE2\x82 x"), "\xEF\xBF\xBD x");  // truncated sequence
  // An ill-formed byte is not white space, so it stops the trimming.
  EXPECT_EQ(navigation_url_from_output("\xC0 "), "\xEF\xBF\xBD");
}

struct PathCase {
  std::string url;
  std::optional<std::string> path;
};

TEST(NavigationPath, Table) {
  const std::string base = "vorn-diff-viewer://" + std::string(kToken);
  const PathCase kCases[] = {
      {base + "/diff-session-1.patch", "/diff-session-1.patch"},
      {base + "/sub/dir/index.html", "/sub/dir/index.html"},
      {base + "/\xC3\xA9.html", "/\xC3\xA9.html"},
      {"vorn-diff-viewer://tok-0123456789abcdeX/a.patch", std::nullopt},  // another token
      {"vorn-diff-viewer://TOK-0123456789ABCDEF/a.patch", std::nullopt},  // token in other case
      {base + "x/a.patch", std::nullopt},  // a longer token that begins with ours
      {base, std::nullopt},                // no path at all
      {base + "/", std::nullopt},
      {base + "/a.patch?x=1", std::nullopt},
      {base + "/a.patch#top", std::nullopt},
      {base + "/a%20b.patch", std::nullopt},
      {base + "/a//b.patch", std::nullopt},
      {base + "/../a.patch", std::nullopt},
      {base + "/a\\b.patch", std::nullopt},
      {"VORN-DIFF-VIEWER://" + std::string(kToken) + "/a.patch", std::nullopt},
      {"vorn-diff-viewer:/" + std::string(kToken) + "/a.patch", std::nullopt},
      {" " + base + "/a.patch", std::nullopt},  // trimming is the caller's step, not this one
  };
  for (const auto& c : kCases) {
    auto path = navigation_path(c.url, kToken);
    EXPECT_EQ(path ? std::optional<std::string>(*path) : std::nullopt, c.path) << c.url;
  }
}

}  // namespace
}  // namespace vorn
