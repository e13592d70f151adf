// The string that a pasteboard hands out for a type, as the platform's string object would hold it.
//
// On the platform a pasteboard string is a sequence of UTF-16 code units that may hold an unpaired
// surrogate, and converting it to UTF-8 can therefore fail. Here a string holds its characters as
// UTF-8 bytes whatever encoding its data came in: UTF-8 data is validated once and then handed on
// without a copy; UTF-16 data (the utf16 plain-text types) is converted as it is read, an unpaired
// surrogate kept in its three-byte form (see unicode.h) so that it survives until the lossless
// conversion to UTF-8 refuses it. A string that is longer than its reader allows is not read at
// all: it is "over the limit", which is all that is known of it.
//
//   decodeUtf8(bytes)                  -> string, or nothing when the bytes are not valid UTF-8
//   Utf16Decoder / decodeUtf16(...)    -> string (possibly over the limit), or nothing for an odd
//                                         number of bytes
//   string.isEmpty()                   -> whether it has no character at all
//   string.bytes()                     -> its characters' bytes (empty when over the limit)
//   std::move(string).takeUtf8(limit)  -> its UTF-8 bytes, or nothing when it holds an unpaired
//                                         surrogate or is longer than `limit`
//
// A leading byte order mark is not part of the string in either encoding.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "byte_buffer.h"
#include "unicode.h"

namespace paste::platform {

class PasteboardString {
 public:
  // `utf8` must be valid UTF-8 (see isValidUtf8).
  static PasteboardString fromValidUtf8(ByteBuffer utf8);
  // Code units that may hold unpaired surrogates.
  static PasteboardString fromUtf16(std::u16string_view units);
  // A string known to be longer than its reader allows, left unread.
  static PasteboardString overLimit();

  bool isEmpty() const { return !overLimit_ && bytes_.empty(); }
  bool isOverLimit() const { return overLimit_; }
  // The characters as UTF-8, an unpaired surrogate in its three-byte form; empty when over the
  // limit. "?" and U+FFFD appear here exactly where they stand among the string's code units.
  std::string_view bytes() const { return bytes_.view(); }

  // The UTF-8 bytes when there are at most `byteLimit` of them and no unpaired surrogate.
  std::optional<ByteBuffer> takeUtf8(std::size_t byteLimit) &&;

 private:
  friend class Utf16Decoder;
  static PasteboardString converted(ByteBuffer output, const Utf16ToUtf8 &converter);

  ByteBuffer bytes_;
  bool unpairedSurrogate_ = false;
  bool overLimit_ = false;
};

// Decodes UTF-8 data; a leading byte order mark is dropped. Nothing when the data is not UTF-8.
std::optional<PasteboardString> decodeUtf8(ByteBuffer data);

// Decodes UTF-16 data of a known length that arrives in pieces, in `defaultOrder` unless it starts
// with a byte order mark, which then decides and is dropped. The string is over the limit as soon
// as it is known to need more than `byteLimit` UTF-8 bytes: from the number of code units (each
// gives at least one byte) before anything is fed, else while it is converted. It never holds
// more than `byteLimit` bytes.
class Utf16Decoder {
 public:
  // `byteCount` must be even.
  Utf16Decoder(std::uint64_t byteCount, ByteOrder defaultOrder, std::size_t byteLimit);

  // Whether the string is over the limit: then feeding is pointless and finish() says so.
  bool overLimit() const { return overLimit_; }
  // Decodes the next bytes; false once the string is over the limit.
  bool feed(std::string_view bytes);
  PasteboardString finish() &&;

 private:
  void start(ByteOrder order, std::uint64_t units);
  void convert(std::string_view bytes);

  std::uint64_t byteCount_;
  ByteOrder defaultOrder_;
  std::size_t byteLimit_;
  std::string mark_;  // The first two bytes, which may be a byte order mark.
  std::optional<Utf16ToUtf8> converter_;
  ByteBuffer output_;
  bool overLimit_ = false;
};

// The whole of UTF-16 data decoded at once; nothing for an odd number of bytes.
std::optional<PasteboardString> decodeUtf16(std::string_view data, ByteOrder defaultOrder,
                                            std::size_t byteLimit);

}  // namespace paste::platform
