// UTF-8 well-formedness, checked byte by byte with an ASCII fast path.
#include "common/utf8_text.h"

#include <cstddef>
#include <cstdint>
#include <cstring>

namespace vorn {
namespace {

bool in_range(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

}  // namespace

bool is_utf8_text(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  const std::size_t size = bytes.size();
  std::size_t i = 0;
  while (i < size) {
    // Runs of ASCII, the usual content, are skipped eight bytes at a time.
    std::uint64_t word;
    if (size - i >= sizeof word) {
      std::memcpy(&word, s + i, sizeof word);
      if ((word & 0x8080808080808080u) == 0) {
        i += sizeof word;
        continue;
      }
    }
    unsigned char lead = s[i];
    if (lead < 0x80) {
      ++i;
      continue;
    }
    // The allowed range of the second byte depends on the lead byte; it is what excludes
    // overlong forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
    std::size_t length = 0;
    unsigned char second_low = 0x80;
    unsigned char second_high = 0xBF;
    if (in_range(lead, 0xC2, 0xDF)) {
      length = 2;
    } else if (in_range(lead, 0xE0, 0xEF)) {
      length = 3;
      if (lead == 0xE0) second_low = 0xA0;
      if (lead == 0xED) second_high = 0x9F;
    } else if (in_range(lead, 0xF0, 0xF4)) {
      length = 4;
      if (lead == 0xF0) second_low = 0x90;
      if (lead == 0xF4) second_high = 0x8F;
    } else {
      return false;
    }
    if (size - i < length) return false;
    if (!in_range(s[i + 1], second_low, second_high)) return false;
    for (std::size_t k = 2; k < length; ++k) {
      if (!in_range(s[i + k], 0x80, 0xBF)) return false;
    }
    i += length;
  }
  return true;
}

}  // namespace vorn
