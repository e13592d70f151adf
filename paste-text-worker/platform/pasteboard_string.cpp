// Decoding of pasteboard data into strings, and the lossless conversion back to UTF-8.
//
// The validator has a fast path for runs of ASCII because pasted text is mostly ASCII and the
// server validates texts of up to 16 MiB on every request.
#include "pasteboard_string.h"

#include <cstdint>
#include <cstring>

namespace paste::platform {

PasteboardString PasteboardString::fromValidUtf8(ByteBuffer utf8) {
  PasteboardString string;
  string.storage_ = std::move(utf8);
  return string;
}

PasteboardString PasteboardString::fromUtf16(std::u16string units) {
  PasteboardString string;
  string.storage_ = std::move(units);
  return string;
}

bool PasteboardString::isEmpty() const {
  if (const ByteBuffer* bytes = utf8()) return bytes->empty();
  return utf16()->empty();
}

std::optional<ByteBuffer> PasteboardString::takeUtf8() && {
  if (ByteBuffer* bytes = std::get_if<ByteBuffer>(&storage_)) return std::move(*bytes);
  std::optional<std::string> converted = utf16ToUtf8(*utf16());
  if (!converted) return std::nullopt;
  return ByteBuffer::copyOf(*converted);
}

namespace {

bool isContinuation(unsigned char byte) { return (byte & 0xC0) == 0x80; }

// Length of the run of ASCII bytes at the start of [p, end).
std::size_t asciiPrefix(const unsigned char* p, const unsigned char* end) {
  const unsigned char* start = p;
  while (end - p >= 32) {
    std::uint64_t words[4];
    std::memcpy(words, p, sizeof words);
    if (((words[0] | words[1] | words[2] | words[3]) & 0x8080808080808080ULL) != 0) break;
    p += 32;
  }
  while (p < end && *p < 0x80) ++p;
  return static_cast<std::size_t>(p - start);
}

}  // namespace

bool isValidUtf8(std::string_view bytes) {
  const auto* p = reinterpret_cast<const unsigned char*>(bytes.data());
  const auto* end = p + bytes.size();
  while (p < end) {
    p += asciiPrefix(p, end);
    if (p == end) break;
    unsigned char lead = *p;
    std::size_t length;
    // The second byte's range excludes overlong forms, surrogates and values above U+10FFFF.
    unsigned char low = 0x80, high = 0xBF;
    if (lead >= 0xC2 && lead <= 0xDF) {
      length = 2;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
      length = 3;
      if (lead == 0xE0) low = 0xA0;
      if (lead == 0xED) high = 0x9F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
      length = 4;
      if (lead == 0xF0) low = 0x90;
      if (lead == 0xF4) high = 0x8F;
    } else {
      return false;
    }
    if (static_cast<std::size_t>(end - p) < length) return false;
    if (p[1] < low || p[1] > high) return false;
    for (std::size_t i = 2; i < length; ++i) {
      if (!isContinuation(p[i])) return false;
    }
    p += length;
  }
  return true;
}

std::optional<PasteboardString> decodeUtf8(ByteBuffer data) {
  if (!isValidUtf8(data.view())) return std::nullopt;
  if (data.view().starts_with("\xEF\xBB\xBF")) data.dropFront(3);
  return PasteboardString::fromValidUtf8(std::move(data));
}

std::optional<PasteboardString> decodeUtf16(std::string_view data, ByteOrder defaultOrder) {
  if (data.size() % 2 != 0) return std::nullopt;
  ByteOrder order = defaultOrder;
  if (data.starts_with("\xFF\xFE")) {
    order = ByteOrder::kLittleEndian;
    data.remove_prefix(2);
  } else if (data.starts_with("\xFE\xFF")) {
    order = ByteOrder::kBigEndian;
    data.remove_prefix(2);
  }
  std::u16string units(data.size() / 2, u'\0');
  const auto* bytes = reinterpret_cast<const unsigned char*>(data.data());
  for (std::size_t i = 0; i < units.size(); ++i) {
    unsigned first = bytes[2 * i], second = bytes[2 * i + 1];
    units[i] = static_cast<char16_t>(order == ByteOrder::kLittleEndian ? first | second << 8
                                                                       : first << 8 | second);
  }
  return PasteboardString::fromUtf16(std::move(units));
}

std::optional<std::string> utf16ToUtf8(std::u16string_view units) {
  std::string out;
  out.reserve(units.size());
  for (std::size_t i = 0; i < units.size(); ++i) {
    char32_t c = units[i];
    if (c >= 0xD800 && c <= 0xDBFF) {
      if (i + 1 == units.size() || units[i + 1] < 0xDC00 || units[i + 1] > 0xDFFF) {
        return std::nullopt;
      }
      c = 0x10000 + ((c - 0xD800) << 10) + (units[++i] - 0xDC00);
    } else if (c >= 0xDC00 && c <= 0xDFFF) {
      return std::nullopt;
    }
    if (c < 0x80) {
      out.push_back(static_cast<char>(c));
    } else if (c < 0x800) {
      out.push_back(static_cast<char>(0xC0 | c >> 6));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else if (c < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | c >> 12));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | c >> 18));
      out.push_back(static_cast<char>(0x80 | (c >> 12 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c >> 6 & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (c & 0x3F)));
    }
  }
  return out;
}

}  // namespace paste::platform
