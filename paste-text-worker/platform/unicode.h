// UTF-8 validation and the conversions into UTF-8 that pasteboard strings and the JSON reader
// share.
//
// Utf16ToUtf8 converts UTF-16 data that arrives in pieces (split anywhere, even inside a code unit)
// into a buffer of fixed capacity, so that a text larger than its caller allows is noticed while
// it is converted and never held whole. An unpaired surrogate is written in the three-byte form
// that UTF-8 would give it if it were a character ("generalized UTF-8") and noted: the bytes are
// then not UTF-8, but every other character is where it was, so the text can still be examined
// before the caller refuses it.
//
//   Utf16ToUtf8 converter(ByteOrder::kLittleEndian, out, capacity);
//   converter.feed(piece)...     false once the output does not fit
//   converter.finish()           false when a pending surrogate does not fit, or a byte is left
//   over converter.size(), converter.unpairedSurrogate()
#pragma once

#include <cstddef>
#include <string_view>

namespace paste::platform {

enum class ByteOrder { kLittleEndian, kBigEndian };

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// The length of the longest prefix of `bytes` that is well-formed UTF-8 and ends between two
// characters: all of `bytes` when they are valid; short of a sequence that is invalid or, at the
// end, cut off.
std::size_t validUtf8Length(std::string_view bytes);

// The longest UTF-8 form of one code point.
inline constexpr std::size_t kMaximumUtf8Length = 4;

// Writes the UTF-8 form of `c` (at most U+10FFFF; a surrogate gets its three-byte form) at `out`;
// gives the number of bytes written.
std::size_t encodeUtf8(char32_t c, char* out);

class Utf16ToUtf8 {
 public:
  Utf16ToUtf8(ByteOrder order, char* out, std::size_t capacity)
      : order_(order), out_(out), capacity_(capacity) {}

  bool feed(std::string_view bytes);
  bool finish();

  std::size_t size() const { return size_; }
  bool unpairedSurrogate() const { return unpairedSurrogate_; }

 private:
  bool put(char16_t unit);
  bool write(char32_t c);

  ByteOrder order_;
  char* out_;
  std::size_t capacity_;
  std::size_t size_ = 0;
  int pendingByte_ = -1;      // The first byte of a code unit split between two pieces.
  char16_t pendingHigh_ = 0;  // A high surrogate waiting for its low half.
  bool unpairedSurrogate_ = false;
};

}  // namespace paste::platform
