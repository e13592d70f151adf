// Splitting Git's NUL-separated output and white-space trimming.
#include "server/git/git_output_text.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

using namespace std::string_literals;

std::vector<std::string> strings(const std::vector<std::string_view>& views) {
  return std::vector<std::string>(views.begin(), views.end());
}

TEST(SplitNul, ProducesEveryPieceIncludingEmptyOnes) {
  struct Case {
    std::string bytes;
    std::vector<std::string> pieces;
  };
  const Case kCases[] = {
      {"", {""}},                   // an empty input is one empty piece
      {"a", {"a"}},                 //
      {"a\0"s, {"a", ""}},          // a final NUL leaves an empty last piece
      {"a\0\0b"s, {"a", "", "b"}},  //
      {"\0"s, {"", ""}},            //
      {"p\0diff\0unset\0"s, {"p", "diff", "unset", ""}},
  };
  for (const Case& c : kCases) EXPECT_EQ(strings(split_nul(c.bytes)), c.pieces) << c.bytes;
}

TEST(NulSeparatedNames, SkipsEmptyPiecesAndStopsAtTheLimit) {
  std::string bytes = "one\0\0two\0three\0"s;
  EXPECT_EQ(nul_separated_raw_names(bytes), (std::vector<std::string>{"one", "two", "three"}));
  EXPECT_EQ(nul_separated_raw_names(bytes, 2), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(nul_separated_raw_names(bytes, 0), std::vector<std::string>{});
  EXPECT_EQ(nul_separated_raw_names(""), std::vector<std::string>{});
}

TEST(NulSeparatedNames, RawNamesKeepInvalidBytes) {
  std::string bytes = "caf\xe9.txt\0ok\0"s;
  EXPECT_EQ(nul_separated_raw_names(bytes), (std::vector<std::string>{"caf\xe9.txt", "ok"}));
}

TEST(TrimUnicodeWhiteSpace, TrimsBothEndsOnly) {
  struct Case {
    std::string text;
    std::string trimmed;
  };
  const Case kCases[] = {
      {"abc\n", "abc"},
      {" \t\r\nabc \r\n", "abc"},
      {"a b\nc", "a b\nc"},  // inner white space stays
      {"\xC2\xA0"
       "abc"
       "\xE3\x80\x80",
       "abc"},  // no-break space and ideographic space
      {"\xE2\x80\xA8"
       "abc",
       "abc"},  // line separator
      {"\xE2\x80\x8B"
       "abc",
       "\xE2\x80\x8B"
       "abc"},  // zero width space is not White_Space
      {"   ", ""},
      {"", ""},
  };
  for (const Case& c : kCases) EXPECT_EQ(trim_unicode_white_space(c.text), c.trimmed) << c.text;
}

}  // namespace
}  // namespace vorn
