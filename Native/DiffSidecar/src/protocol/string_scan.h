// Fast scanning of JSON string contents, sixteen bytes at a time, and the UTF-8 check of the bytes
// in between.
//
// Most string bytes need no attention: the reader copies them through, the writer writes them
// unchanged. These find the first byte that does, so that the byte-by-byte work only starts
// there.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorn {

namespace string_scan_detail {

constexpr std::uint64_t kOnes = 0x0101010101010101ULL;
constexpr std::uint64_t kHighBits = 0x8080808080808080ULL;

// Sixteen bytes at once, as GCC and Clang vectorise them on every target (SSE2, NEON).
using Bytes16 = unsigned char __attribute__((vector_size(16)));

// The index of the first byte of `block` that is a control character, a quotation mark or a
// reverse solidus (or from 0x80 up, when `stop_at_non_ascii`); 16 when there is none.
inline std::size_t first_needing_care(const char* block, bool stop_at_non_ascii) {
  Bytes16 bytes;
  std::memcpy(&bytes, block, sizeof bytes);
  Bytes16 care = (bytes < 0x20) | (bytes == '"') | (bytes == '\\');
  if (stop_at_non_ascii) care |= bytes >= 0x80;
  // Each byte of `care` is now all ones or all zeros.
  std::uint64_t low;
  std::uint64_t high;
  std::memcpy(&low, &care, 8);
  std::memcpy(&high, reinterpret_cast<const char*>(&care) + 8, 8);
  if (low != 0) return static_cast<std::size_t>(std::countr_zero(low)) / 8;
  if (high != 0) return 8 + static_cast<std::size_t>(std::countr_zero(high)) / 8;
  return 16;
}

}  // namespace string_scan_detail

// The length of the leading run of `text` free of control characters, quotation marks and
// reverse solidi (and of bytes from 0x80 up, when `stop_at_non_ascii`).
inline std::size_t plain_string_run(const char* text, std::size_t size, bool stop_at_non_ascii) {
  using namespace string_scan_detail;
  std::size_t i = 0;
  for (; i + 16 <= size; i += 16) {
    std::size_t at = first_needing_care(text + i, stop_at_non_ascii);
    if (at < 16) return i + at;
  }
  if (i == size) return i;
  // The last few bytes: in the block that ends with them, overlapping plain bytes already passed,
  // or one by one in a text shorter than a block.
  if (size >= 16) return size - 16 + first_needing_care(text + size - 16, stop_at_non_ascii);
  for (; i < size; ++i) {
    auto c = static_cast<unsigned char>(text[i]);
    if (c < 0x20 || c == '"' || c == '\\' || (stop_at_non_ascii && c >= 0x80)) break;
  }
  return i;
}

}  // namespace vorn
