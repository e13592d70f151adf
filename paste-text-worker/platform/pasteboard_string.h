// The string that a pasteboard hands out for a type, as the platform's string object would hold it.
//
// On the platform a pasteboard string is a sequence of UTF-16 code units that may hold an unpaired
// surrogate, and converting it to UTF-8 can therefore fail. Here a string keeps the encoding its
// data came in: UTF-8 data is validated once when it is decoded and then handed on without a copy,
// and UTF-16 data (the utf16 plain-text types) is kept as code units, so that an unpaired surrogate
// survives until the lossless conversion to UTF-8 refuses it.
//
//   decodeUtf8(bytes)            -> string, or nothing when the bytes are not valid UTF-8
//   decodeUtf16(bytes, order)    -> string, or nothing for an odd number of bytes
//   string.isEmpty()             -> whether it has no character at all
//   std::move(string).takeUtf8() -> its UTF-8 bytes, or nothing when it holds an unpaired surrogate
//
// A leading byte order mark is not part of the string in either encoding.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "byte_buffer.h"

namespace paste::platform {

class PasteboardString {
 public:
  // `utf8` must be valid UTF-8 (see isValidUtf8).
  static PasteboardString fromValidUtf8(ByteBuffer utf8);
  static PasteboardString fromUtf16(std::u16string units);

  bool isEmpty() const;
  // The UTF-8 bytes when the string is held as UTF-8, else nullptr.
  const ByteBuffer* utf8() const { return std::get_if<ByteBuffer>(&storage_); }
  // The UTF-16 code units when the string is held as UTF-16, else nullptr.
  const std::u16string* utf16() const { return std::get_if<std::u16string>(&storage_); }

  // Converts to UTF-8 without loss; nothing when a code unit is an unpaired surrogate.
  std::optional<ByteBuffer> takeUtf8() &&;

 private:
  std::variant<ByteBuffer, std::u16string> storage_;
};

// Whether `bytes` is well-formed UTF-8 (no overlong forms, no surrogates, nothing above U+10FFFF).
bool isValidUtf8(std::string_view bytes);

// Decodes UTF-8 data; a leading byte order mark is dropped. Nothing when the data is not UTF-8.
std::optional<PasteboardString> decodeUtf8(ByteBuffer data);

enum class ByteOrder { kLittleEndian, kBigEndian };
// Decodes UTF-16 data in `defaultOrder` unless it starts with a byte order mark, which then decides
// and is dropped. Nothing when the data has an odd number of bytes.
std::optional<PasteboardString> decodeUtf16(std::string_view data, ByteOrder defaultOrder);

// Encodes code units as UTF-8; nothing when one of them is an unpaired surrogate.
std::optional<std::string> utf16ToUtf8(std::u16string_view units);

}  // namespace paste::platform
