/*
 * Checks the UTF-8 and UTF-16 helpers used for pasteboard strings against tables of bytes and
 * their expected outcomes. isValidUtf8 and validUtf8Length judge raw bytes, while decodeUtf8,
 * decodeUtf16 and the piecewise Utf16Decoder each produce a PasteboardString. A PasteboardString
 * is read through bytes and then consumed by takeUtf8. takeUtf8 yields nothing when the string is
 * over its limit or holds an unpaired surrogate, so the UTF-16 tests check decoding and handing
 * over as two separate steps.
 */
#include "platform/pasteboard_string.h"

#include <gtest/gtest.h>

namespace paste::platform {
namespace {

TEST(IsValidUtf8, Table) {
  struct Row {
    std::string bytes;
    bool valid;
  };
  // Rows with a zero byte inside are built with an explicit length, since a plain literal would
  // end at the zero. The long rows put the sequence under test after a run of ASCII.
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
    // PrintToString puts the row's bytes into the failure message, since the rows carry no names.
    EXPECT_EQ(isValidUtf8(row.bytes), row.valid) << ::testing::PrintToString(row.bytes);
  }
}

// A good prefix is kept even when bad bytes follow, but a cut sequence is dropped whole: "ab" plus
// two bytes of a three-byte sequence counts 2, not 4.
TEST(ValidUtf8Length, StopsBeforeTheFirstBadOrCutSequence) {
  EXPECT_EQ(validUtf8Length("abc"), 3u);
  EXPECT_EQ(validUtf8Length("ab\xC3\xA9"), 4u);
  EXPECT_EQ(validUtf8Length("ab\xC3"), 2u);      // Cut off.
  EXPECT_EQ(validUtf8Length("ab\xE2\x82"), 2u);  // Cut off.
  // The literal is split because "\xFF" followed directly by "cd" would be read as one longer hex
  // escape, taking c and d as hex digits.
  EXPECT_EQ(validUtf8Length("ab\xFF"
                            "cd"),
            2u);                                       // Bad.
  EXPECT_EQ(validUtf8Length("\xE2\x82\xAC\x80"), 3u);  // A stray continuation byte.
}

TEST(DecodeUtf8, DropsAByteOrderMarkAndRefusesInvalidData) {
  // A leading three-byte mark is removed before the rest is handed back. A buffer holding only the
  // mark decodes to an empty string, not to no result.
  auto decoded = decodeUtf8(ByteBuffer::copyOf("\xEF\xBB\xBFtext"));
  ASSERT_TRUE(decoded);
  EXPECT_EQ(decoded->bytes(), "text");
  // Invalid bytes give no string at all rather than a partly decoded one.
  EXPECT_FALSE(decodeUtf8(ByteBuffer::copyOf("\xFF")));
  auto onlyMark = decodeUtf8(ByteBuffer::copyOf("\xEF\xBB\xBF"));
  ASSERT_TRUE(onlyMark);
  EXPECT_TRUE(onlyMark->isEmpty());
}

// What a UTF-16 item becomes: its characters as UTF-8 (an unpaired surrogate in its three-byte
// form, which takeUtf8 then refuses), or over the limit of 8 bytes.
TEST(DecodeUtf16, ByteOrderMarkDecidesAndTheLimitHolds) {
  // Turns ASCII into little-endian UTF-16 by following each character with a zero byte, so "ab"
  // becomes four bytes, two units.
  auto wide = [](std::string_view ascii) {
    std::string data;
    for (char c : ascii) data += std::string{c, '\0'};
    return data;
  };
  struct Row {
    std::string data;
    ByteOrder defaultOrder;
    std::optional<std::string> bytes;  // Nothing: no string at all.
    bool overLimit = false;
    // Defaults to bytes, so only the unpaired-surrogate rows, whose takeUtf8 result differs from
    // bytes, spell out utf8 as nothing.
    std::optional<std::string> utf8 = bytes;
  };
  // Rows with a mark carry the opposite default order, so the mark and not the default must
  // decide. An odd byte count gives no string, while an over-limit row still gives one.
  const Row kRows[] = {
      {std::string("h\0i\0", 4), ByteOrder::kLittleEndian, "hi"},
      {std::string("\0h\0i", 4), ByteOrder::kBigEndian, "hi"},
      {std::string("\xFF\xFEh\0", 4), ByteOrder::kBigEndian, "h"},
      {std::string("\xFE\xFF\0h", 4), ByteOrder::kLittleEndian, "h"},
      {std::string("\xE9\0\xAC\x20", 4), ByteOrder::kLittleEndian, "\xC3\xA9\xE2\x82\xAC"},
      {std::string("\x3D\xD8\x00\xDE", 4), ByteOrder::kLittleEndian, "\xF0\x9F\x98\x80"},
      {std::string("\x00\xD8", 2), ByteOrder::kLittleEndian, "\xED\xA0\x80", false, std::nullopt},
      {std::string("\x00\xDC\x00\xD8", 4), ByteOrder::kLittleEndian, "\xED\xB0\x80\xED\xA0\x80",
       false, std::nullopt},
      {std::string("\x00\xD8?\0", 4), ByteOrder::kLittleEndian, "\xED\xA0\x80?", false,
       std::nullopt},
      {"", ByteOrder::kLittleEndian, ""},
      {"abc", ByteOrder::kLittleEndian, std::nullopt},  // An odd number of bytes.
      // The limit: 8 units are 8 bytes; a mark does not count; 9 units are over without a look.
      {wide("aaaaaaaa"), ByteOrder::kLittleEndian, "aaaaaaaa"},
      {"\xFF\xFE" + wide("aaaaaaaa"), ByteOrder::kLittleEndian, "aaaaaaaa"},
      {wide("aaaaaaaaa"), ByteOrder::kLittleEndian, "", true},
      {std::string(18, '\0'), ByteOrder::kLittleEndian, "", true},
      // Three units of three bytes each are over during the conversion.
      {"\xAC\x20\xAC\x20\xAC\x20", ByteOrder::kLittleEndian, "", true},
      {"\xAC\x20\xAC\x20", ByteOrder::kLittleEndian, "\xE2\x82\xAC\xE2\x82\xAC"},
  };
  for (const Row& row : kRows) {
    SCOPED_TRACE(::testing::PrintToString(row.data));
    // The limit of 8 counts UTF-8 output bytes: eight one-byte units fit exactly, two three-byte
    // units make 6 and fit, and three make 9 and are over.
    std::optional<PasteboardString> decoded = decodeUtf16(row.data, row.defaultOrder, 8);
    ASSERT_EQ(decoded.has_value(), row.bytes.has_value());
    if (!decoded) continue;
    EXPECT_EQ(decoded->isOverLimit(), row.overLimit);
    // An over-limit string's bytes are not compared; only its flag and the refusal by takeUtf8 are
    // checked.
    if (!row.overLimit) {
      EXPECT_EQ(decoded->bytes(), *row.bytes);
    }
    std::optional<ByteBuffer> utf8 = std::move(*decoded).takeUtf8(8);
    ASSERT_EQ(utf8.has_value(), !row.overLimit && row.utf8.has_value());
    if (utf8) {
      EXPECT_EQ(utf8->view(), *row.utf8);
    }
  }
}

// Pieces may split the data anywhere, a code unit or a surrogate pair included.
TEST(Utf16Decoder, PiecesSplitAnywhereGiveTheSameString) {
  // Ten bytes: a two-byte big-endian mark, a four-byte surrogate pair and two single units,
  // decoded with a little-endian default so that the mark must win.
  const std::string data("\xFE\xFF\xD8\x3D\xDE\x00\x00\x41\x20\xAC", 10);
  // Every piece size from 1 to 10 is tried. Size 3, for example, feeds pieces at offsets 0, 3, 6
  // and 9, the last one byte long, so pieces end inside units as well as between them.
  for (std::size_t size = 1; size <= data.size(); ++size) {
    SCOPED_TRACE(size);
    // The decoder is told the total byte count up front, together with the default order and a
    // limit of 100 output bytes.
    Utf16Decoder decoder(data.size(), ByteOrder::kLittleEndian, 100);
    for (std::size_t at = 0; at < data.size(); at += size) {
      EXPECT_TRUE(decoder.feed(std::string_view(data).substr(at, size)));
    }
    // finish consumes the decoder, so it comes once, after the last piece.
    PasteboardString string = std::move(decoder).finish();
    EXPECT_EQ(string.bytes(),
              "\xF0\x9F\x98\x80"
              "A\xE2\x82\xAC");
  }
}

TEST(PasteboardString, TakeUtf8HandsOverWithinTheLimit) {
  auto held = PasteboardString::fromValidUtf8(ByteBuffer::copyOf("bytes"));
  EXPECT_FALSE(held.isEmpty());
  // The address is taken before takeUtf8, so the later check can show that the same buffer came
  // back.
  const char* address = held.bytes().data();
  auto bytes = std::move(held).takeUtf8(5);
  ASSERT_TRUE(bytes);
  EXPECT_EQ(bytes->view(), "bytes");
  EXPECT_EQ(bytes->data(), address);  // Handed over, not copied.
  // A limit one byte under the five-byte length refuses the string.
  EXPECT_FALSE(PasteboardString::fromValidUtf8(ByteBuffer::copyOf("bytes")).takeUtf8(4));

  auto wide = PasteboardString::fromUtf16(u"\u00E9");
  EXPECT_EQ(wide.bytes(), "\xC3\xA9");
  EXPECT_EQ(std::move(wide).takeUtf8(2)->view(), "\xC3\xA9");
  // A lone surrogate converts, but takeUtf8 refuses it even under a generous limit.
  EXPECT_FALSE(PasteboardString::fromUtf16(std::u16string(1, u'\xDBFF')).takeUtf8(100));
  EXPECT_TRUE(PasteboardString::fromUtf16(u"").isEmpty());

  // An over-limit string counts as not empty and is refused even at SIZE_MAX, so it cannot pass
  // for an empty string.
  PasteboardString over = PasteboardString::overLimit();
  EXPECT_FALSE(over.isEmpty());
  EXPECT_TRUE(over.isOverLimit());
  EXPECT_FALSE(std::move(over).takeUtf8(SIZE_MAX));
}

}  // namespace
}  // namespace paste::platform
