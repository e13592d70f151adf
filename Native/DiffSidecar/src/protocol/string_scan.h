// Fast scanning of JSON string contents, eight bytes at a time.
//
// Most string bytes need no attention: the reader copies them through, the writer writes them
// unchanged. These find the first byte that does, so that the byte-by-byte work only starts
// there.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorn {

namespace string_scan_detail {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Whether some byte of `word` is below `limit` (limit at most 128).
constexpr bool has_byte_below(std::uint64_t word, std::uint8_t limit) {
  return ((word - kOnes * limit) & ~word & kHighBits) != 0;
}

// Whether some byte of `word` equals `byte`.
constexpr bool has_byte(std::uint64_t word, std::uint8_t byte) {
  return has_byte_below(word ^ (kOnes * byte), 1);
}

}  // namespace string_scan_detail

// The length of the leading run of `text` free of control characters, quotation marks and
// reverse solidi (and of bytes from 0x80 up, when `stop_at_non_ascii`).
inline std::size_t plain_string_run(const char* text, std::size_t size, bool stop_at_non_ascii) {
  using namespace string_scan_detail;
  std::size_t i = 0;
  for (; i + 8 <= size; i += 8) {
    std::uint64_t word;
    std::memcpy(&word, text + i, 8);
    if (has_byte_below(word, 0x20) || has_byte(word, '"') || has_byte(word, '\\') ||
        (stop_at_non_ascii && (word & kHighBits) != 0)) {
      break;
    }
  }
  for (; i < size; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == '"' || c == '\\' || (stop_at_non_ascii && c >= 0x80)) break;
  }
  return i;
}

}  // namespace vorn
