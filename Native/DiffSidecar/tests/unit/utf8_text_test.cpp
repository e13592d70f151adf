// UTF-8 well-formedness: shortest forms only, no surrogates, nothing above U+10FFFF, truncated
// sequences refused wherever they sit (also behind a run of ASCII that is checked word-wise).
#include "common/utf8_text.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

struct Utf8Case {
  std::string bytes;
  bool valid;
};

TEST(Utf8Text, Table) {
  const std::string ascii(21, 'a');  // more than two words of ASCII before the case's bytes
  const Utf8Case kCases[] = {
      {"", true},
      {"plain", true},
      {"caf\xc3\xa9", true},
      {"\xe2\x82\xac", true},      // U+20AC
      {"\xf0\x9f\x98\x80", true},  // U+1F600
      {"\xf4\x8f\xbf\xbf", true},  // U+10FFFF
      {"\xef\xbb\xbf", true},      // a byte-order mark is text
      {"\x80", false},             // stray continuation byte
      {"\xc0\xaf", false},         // overlong "/"
      {"\xc1\xbf", false},
      {"\xe0\x80\xaf", false},      // overlong three-byte form
      {"\xf0\x80\x80\xaf", false},  // overlong four-byte form
      {"\xed\xa0\x80", false},      // U+D800, a surrogate
      {"\xf4\x90\x80\x80", false},  // above U+10FFFF
      {"\xf5\x80\x80\x80", false},
      {"\xff", false},
      {"\xc3", false},  // truncated at the end
      {"\xe2\x82", false},
      {"\xe2(\xac", false},  // broken continuation
  };
  for (const Utf8Case& c : kCases) {
    EXPECT_EQ(is_utf8_text(c.bytes), c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(is_utf8_text(ascii + c.bytes), c.valid) << testing::PrintToString(c.bytes);
    EXPECT_EQ(is_utf8_text(c.bytes + ascii), c.valid) << testing::PrintToString(c.bytes);
  }
}

}  // namespace
}  // namespace vorn
