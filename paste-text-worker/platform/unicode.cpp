// UTF-8 checks and conversions. The validator has a fast path for runs of ASCII because pasted
// text is mostly ASCII and the server validates texts of up to 16 MiB on every request.
#include "unicode.h"

#include <cstdint>
#include <cstring>

namespace paste::platform {
namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }
bool isHighSurrogate(char32_t c) { return c >= 0xD800 && c <= 0xDBFF; }
bool isLowSurrogate(char32_t c) { return c >= 0xDC00 && c <= 0xDFFF; }

// Length of the run of ASCII bytes at the start of [p, end).
std::size_t asciiPrefix(const unsigned char* p, const unsigned char* end) {
  const unsigned char* start = p;
  // Whole 32-byte blocks are tested as four 64-bit words; memcpy avoids any alignment requirement
  // on p, and the mask picks out the high bit of every byte.
  while (end - p >= 32) {
    std::uint64_t words[4];
    std::memcpy(words, p, sizeof words);
    // A block holding any non-ASCII byte ends the fast loop, and the byte loop below then stops
    // exactly at that byte.
    if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) != 0) break;
    p += 32;
  }
  while (p < end && *p < 0x80) ++p;
  return static_cast<std::size_t>(p - start);
}

}  // namespace

// Alternates between an ASCII run and one multi-byte sequence, so the result is always the offset
// of the lead byte of the first bad or cut-off sequence. For example, "a\xC3" gives 1.
std::size_t validUtf8Length(std::string_view bytes) {
  const auto* begin = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* p = begin;
  const auto* end = p + bytes.size();
  while (p < end) {
    p += asciiPrefix(p, end);
    if (p == end) break;
    unsigned char lead = *p;
    std::size_t length;
    // The second byte's range excludes overlong forms, surrogates and values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    // Leads 0x80 to 0xC1 and 0xF5 to 0xFF fall to the final else and stop the scan; 0xC0 and 0xC1
    // could only start overlong forms.
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      // For example, E0 9F BF would be U+07FF, which is overlong. ED A0 80 would be U+D800, a
      // surrogate. F0 8F would fall below U+10000, and F4 90 would exceed U+10FFFF.
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      break;
    }
    // A sequence cut off at the end of the input is not counted.
    if (static_cast<std::size_t>(end - p) < length) break;
    if (p[1] < low || p[1] > high) break;
    bool continued = true;
    // Only bytes from index 2 on need this test, because the range check on the second byte
    // already lies within 0x80 to 0xBF.
    for (std::size_t i = 2; i < length; ++i) continued = continued && isContinuation(p[i]);
    if (!continued) break;
    p += length;
  }
  return static_cast<std::size_t>(p - begin);
}

bool isValidUtf8(std::string_view bytes) { return validUtf8Length(bytes) == bytes.size(); }

// Nothing checks the range of c. For example, U+00E9 gives 0xC0 | 3 = 0xC3 and 0x80 | 0x29 = 0xA9.
std::size_t encodeUtf8(char32_t c, char* out) {
  if (c < 0x80) {
    out[0] = static_cast<char>(c);
    return 1;
  }
  if (c < 0x800) {
    out[0] = static_cast<char>(0xC0 | c >> 6);
    out[1] = static_cast<char>(0x80 | (c & 0x3F));
    return 2;
  }
  if (c < 0x10000) {
    out[0] = static_cast<char>(0xE0 | c >> 12);
    out[1] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
    out[2] = static_cast<char>(0x80 | (c & 0x3F));
    return 3;
  }
  out[0] = static_cast<char>(0xF0 | c >> 18);
  out[1] = static_cast<char>(0x80 | (c >> 12 & 0x3F));
  out[2] = static_cast<char>(0x80 | (c >> 6 & 0x3F));
  out[3] = static_cast<char>(0x80 | (c & 0x3F));
  return 4;
}

// Encodes into a local buffer first, so a code point that does not fit writes nothing and leaves
// size_ unchanged.
bool Utf16ToUtf8::write(char32_t c) {
  char encoded[kMaximumUtf8Length];
  std::size_t length = encodeUtf8(c, encoded);
  if (capacity_ - size_ < length) return false;
  std::memcpy(out_ + size_, encoded, length);
  size_ += length;
  return true;
}

bool Utf16ToUtf8::put(char16_t unit) {
  if (pendingHigh_ != 0) {
    char32_t high = pendingHigh_;
    pendingHigh_ = 0;
    // For example, D83D followed by DE00 gives 0x10000 + (0x3D << 10) + 0x200 = U+1F600.
    if (isLowSurrogate(unit)) return write(0x10000 + ((high - 0xD800) << 10) + (unit - 0xDC00));
    unpairedSurrogate_ = true;
    // A high surrogate without its low half is written alone. The current unit is then handled
    // fresh, and it may start a new pair.
    if (!write(high)) return false;
  }
  if (isHighSurrogate(unit)) {
    pendingHigh_ = unit;
    return true;
  }
  if (isLowSurrogate(unit)) unpairedSurrogate_ = true;
  return write(unit);
}

bool Utf16ToUtf8::feed(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  auto unitOf = [this](unsigned first, unsigned second) {
    // For example, bytes 41 00 give 0x0041 when little-endian and 0x4100 when big-endian.
    return static_cast<char16_t>(order_ == ByteOrder::kLittleEndian ? first | second << 8
                                                                    : first << 8 | second);
  };
  // A byte left over from the previous piece pairs with the first byte of this one. An empty piece
  // keeps it pending.
  if (pendingByte_ >= 0 && p < end) {
    if (!put(unitOf(static_cast<unsigned>(pendingByte_), *p++))) return false;
    pendingByte_ = -1;
  }
  for (; end - p >= 2; p += 2) {
    char16_t unit = unitOf(p[0], p[1]);
    // ASCII needs no surrogate bookkeeping.
    if (unit < 0x80 && pendingHigh_ == 0 && size_ < capacity_) {
      out_[size_++] = static_cast<char>(unit);
      continue;
    }
    if (!put(unit)) return false;
  }
  // At most one byte can be left over. The value -1 means none, since a byte is 0 to 255.
  if (p < end) pendingByte_ = *p;
  return true;
}

bool Utf16ToUtf8::finish() {
  // A leftover byte means an odd total length, which is no whole number of code units.
  if (pendingByte_ >= 0) return false;
  if (pendingHigh_ == 0) return true;
  char32_t high = pendingHigh_;
  pendingHigh_ = 0;
  unpairedSurrogate_ = true;
  return write(high);
}

}  // namespace paste::platform
