// UTF-8 well-formedness: shortest forms only, no surrogates, nothing above U+10FFFF, truncated
// sequences refused wherever they sit (also behind a run of ASCII that is checked word-wise);
// the character-by-character view that scanners use, and the lossy conversion.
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

TEST(FirstUtf8Sequence, GivesTheCharacterOrTheMaximalIllFormedPart) {
  struct Case {
    std::string bytes;
    std::size_t length;
    bool valid;
  };
  const Case kCases[] = {
      {"a\xff", 1, true},
      {"\xc3\xa9x", 2, true},
      {"\xe2\x82\xac", 3, true},
      {"\xf4\x8f\xbf\xbf", 4, true},
      {"\x80", 1, false},          // continuation byte first
      {"\xc0\xaf", 1, false},      // C0 never starts a character
      {"\xe0\x9f\x80", 1, false},  // overlong: the second byte already fails
      {"\xed\xa0\x80", 1, false},  // surrogate: likewise
      {"\xe2\x82", 2, false},      // truncated at the end: both bytes are one part
      {"\xe2\x82"
       "A",
       2, false},  // cut short by ASCII
      {"\xf0\x9f\x98", 3, false},
      {"\xf4\x90\x80\x80", 1, false},
  };
  for (const Case& c : kCases) {
    Utf8Sequence sequence = first_utf8_sequence(c.bytes);
    EXPECT_EQ(sequence.length, c.length) << testing::PrintToString(c.bytes);
    EXPECT_EQ(sequence.valid, c.valid) << testing::PrintToString(c.bytes);
  }
}

TEST(Utf8Lossy, ReplacesEachMaximalInvalidSubsequence) {
  struct Case {
    std::string bytes;
    std::string text;
  };
  const Case kCases[] = {
      {"plain", "plain"},
      {"\xC3\xA9t\xC3\xA9", "\xC3\xA9t\xC3\xA9"},  // valid two-byte sequences stay
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},    // and four-byte ones
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                         // a byte that never starts a sequence
      {"\xE2\x82", "\xEF\xBF\xBD"},  // a truncated sequence is one U+FFFD
      {"\xE2\x82"
       "A",
       "\xEF\xBF\xBD"
       "A"},                                                     //
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong forms are two errors
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // a surrogate
      {"\xF4\x90\x80\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // > U+10FFFF
  };
  for (const Case& c : kCases) {
    EXPECT_EQ(utf8_lossy(c.bytes), c.text) << c.bytes;
    EXPECT_EQ(is_utf8_text(c.bytes), c.bytes == c.text) << c.bytes;
  }
}

}  // namespace
}  // namespace vorn
