#include "platform/pasteboard_string.h"

#include <gtest/gtest.h>

namespace paste::platform {
namespace {

TEST(IsValidUtf8, Table) {
  struct Row {
    std::string bytes;
    bool valid;
  };
  const Row kRows[] = {
      {"", true},
      {"plain ascii", true},
      {std::string(100, 'x') + "\xC3\xA9" + std::string(70, 'y'), true},  // Past the fast path.
      {"\xC3\xA9", true},
      {"\xE2\x82\xAC", true},
      {"\xF0\x9F\x98\x80", true},
      {"\xF4\x8F\xBF\xBF", true},  // U+10FFFF.
      {"\xEF\xBF\xBD", true},
      {std::string("a\0b", 3), true},
      {"\x80", false},              // A lone continuation byte.
      {"\xC3", false},              // Cut short.
      {"\xC0\xAF", false},          // Overlong.
      {"\xE0\x80\xAF", false},      // Overlong.
      {"\xF0\x80\x80\xAF", false},  // Overlong.
      {"\xED\xA0\x80", false},      // A surrogate.
      {"\xF4\x90\x80\x80", false},  // Above U+10FFFF.
      {"\xF5\x80\x80\x80", false},
      {"\xFF", false},
      {std::string(40, 'x') + "\xE2\x82", false},
  };
  for (const Row& row : kRows) {
    EXPECT_EQ(isValidUtf8(row.bytes), row.valid) << ::testing::PrintToString(row.bytes);
  }
}

TEST(DecodeUtf8, DropsAByteOrderMarkAndRefusesInvalidData) {
  auto decoded = decodeUtf8(ByteBuffer::copyOf("\xEF\xBB\xBFtext"));
  ASSERT_TRUE(decoded);
  ASSERT_TRUE(decoded->utf8());
  EXPECT_EQ(decoded->utf8()->view(), "text");
  EXPECT_FALSE(decodeUtf8(ByteBuffer::copyOf("\xFF")));
  auto onlyMark = decodeUtf8(ByteBuffer::copyOf("\xEF\xBB\xBF"));
  ASSERT_TRUE(onlyMark);
  EXPECT_TRUE(onlyMark->isEmpty());
}

TEST(DecodeUtf16, ByteOrderMarkDecides) {
  struct Row {
    std::string data;
    ByteOrder defaultOrder;
    std::optional<std::u16string> units;
  };
  const Row kRows[] = {
      {std::string("h\0i\0", 4), ByteOrder::kLittleEndian, u"hi"},
      {std::string("\0h\0i", 4), ByteOrder::kBigEndian, u"hi"},
      {std::string("\xFF\xFEh\0", 4), ByteOrder::kBigEndian, u"h"},
      {std::string("\xFE\xFF\0h", 4), ByteOrder::kLittleEndian, u"h"},
      {std::string("\x00\xD8", 2), ByteOrder::kLittleEndian, std::u16string(1, u'\xD800')},
      {"", ByteOrder::kLittleEndian, u""},
      {"abc", ByteOrder::kLittleEndian, std::nullopt},  // An odd number of bytes.
  };
  for (const Row& row : kRows) {
    std::optional<PasteboardString> decoded = decodeUtf16(row.data, row.defaultOrder);
    ASSERT_EQ(decoded.has_value(), row.units.has_value());
    if (decoded) {
      ASSERT_TRUE(decoded->utf16());
      EXPECT_EQ(*decoded->utf16(), *row.units);
    }
  }
}

TEST(Utf16ToUtf8, RefusesUnpairedSurrogates) {
  EXPECT_EQ(utf16ToUtf8(u"a\u00E9\u20AC\U0001F600"), "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80");
  EXPECT_EQ(utf16ToUtf8(std::u16string(1, u'\xD800')), std::nullopt);
  EXPECT_EQ(utf16ToUtf8(std::u16string(1, u'\xDC00')), std::nullopt);
  EXPECT_EQ(utf16ToUtf8(std::u16string{u'\xD800', u'a'}), std::nullopt);
  EXPECT_EQ(utf16ToUtf8(std::u16string{u'\xDC00', u'\xD800'}), std::nullopt);
}

TEST(PasteboardString, TakeUtf8HandsOverOrConverts) {
  auto held = PasteboardString::fromValidUtf8(ByteBuffer::copyOf("bytes"));
  EXPECT_FALSE(held.isEmpty());
  auto bytes = std::move(held).takeUtf8();
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->view(), "bytes");

  auto wide = PasteboardString::fromUtf16(u"\u00E9");
  auto converted = std::move(wide).takeUtf8();
  ASSERT_TRUE(converted);
  EXPECT_EQ(converted->view(), "\xC3\xA9");

  EXPECT_FALSE(PasteboardString::fromUtf16(std::u16string(1, u'\xDBFF')).takeUtf8());
  EXPECT_TRUE(PasteboardString::fromUtf16(u"").isEmpty());
}

}  // namespace
}  // namespace paste::platform
