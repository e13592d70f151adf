// The group id rule: length in Unicode scalar values, then each character.
#include "server/commands/group_id.h"

#include <gtest/gtest.h>

#include <string>

namespace vorn {
namespace {

struct GroupIdCase {
  std::string group_id;
  bool valid;
};

TEST(IsValidGroupId, Table) {
  const GroupIdCase kCases[] = {
      {"feature-1", true},
      {"ABCxyz-0123456789", true},
      {"-", true},
      {std::string(64, 'a'), true},
      {std::string(65, 'a'), false},
      {"", false},
      {"a_b", false},  // underscore is not alphanumeric
      {"a.b", false},
      {"a b", false},
      {"a/b", false},
      {"..", false},
      {"Zweig-\xC3\xA4nderung", true},                     // ä: Alphabetic
      {"\xD0\x92\xD0\xB5\xD1\x82\xD0\xBA\xD0\xB0", true},  // Cyrillic letters
      {"\xE5\x88\x86\xE6\x94\xAF", true},                  // CJK ideographs: Alphabetic
      {"\xD9\xA3", true},                                  // ARABIC-INDIC DIGIT THREE: Nd
      {"\xE2\x85\xA7", true},                              // ROMAN NUMERAL EIGHT: Nl
      {"\xC2\xBD", true},                                  // VULGAR FRACTION ONE HALF: No
      {"\xC2\xB2", true},                                  // SUPERSCRIPT TWO: No
      {"\xE2\x80\x93", false},                             // EN DASH: only ASCII "-" counts
      {"a\xC2\xA0"
       "b",
       false},                      // NO-BREAK SPACE
      {"\xF0\x9F\x98\x80", false},  // emoji: So
      {"a\xCC\x81", false},         // combining acute accent: Mn without Alphabetic
      {"\xE0\xA4\xBE", true},       // DEVANAGARI VOWEL SIGN AA: Mc with Alphabetic
      {"a\xFF", false},             // not UTF-8
  };
  for (const auto& c : kCases) {
    EXPECT_EQ(is_valid_group_id(c.group_id), c.valid) << c.group_id;
  }
}

TEST(IsValidGroupId, CountsCharactersNotBytes) {
  std::string two_byte_64;
  for (int i = 0; i < 64; ++i) two_byte_64 += "\xC3\xA9";  // é, 128 bytes
  EXPECT_TRUE(is_valid_group_id(two_byte_64));
  EXPECT_FALSE(is_valid_group_id(two_byte_64 + "\xC3\xA9"));

  std::string four_byte_64;
  for (int i = 0; i < 64; ++i) four_byte_64 += "\xF0\x9D\x90\x80";  // MATHEMATICAL BOLD CAPITAL A
  EXPECT_TRUE(is_valid_group_id(four_byte_64));
  EXPECT_FALSE(is_valid_group_id(four_byte_64 + "a"));
}

}  // namespace
}  // namespace vorn
