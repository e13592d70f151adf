// UTF-8 well-formedness, decided character by character from the lead byte, with an ASCII fast
// path for whole buffers.
#include "common/utf8_text.h"

#include <cstdint>
#include <cstring>

namespace vorn {
namespace {

bool in_range(unsigned char c, unsigned char low, unsigned char high) {
  return c >= low && c <= high;
}

}  // namespace

Utf8Sequence first_utf8_sequence(std::string_view bytes) {
  const auto* s = reinterpret_cast<const unsigned char*>(bytes.data());
  unsigned char lead = s[0];
  if (lead < 0x80) return {1, true};
  // The allowed range of the second byte depends on the lead byte; it is what excludes overlong
  // forms (E0, F0), surrogates (ED) and code points above U+10FFFF (F4).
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
    return {1, false};
  }
  for (std::size_t i = 1; i < length; ++i) {
    bool allowed = i < bytes.size() &&
                   (i == 1 ? in_range(s[i], second_low, second_high) : in_range(s[i], 0x80, 0xBF));
    if (!allowed) return {i, false};
  }
  return {length, true};
}

bool is_utf8_text(std::string_view bytes) {
  std::size_t i = 0;
  while (i < bytes.size()) {
    // Runs of ASCII, the usual content, are skipped eight bytes at a time.
    std::uint64_t word;
    if (bytes.size() - i >= sizeof word) {
      std::memcpy(&word, bytes.data() + i, sizeof word);
      if ((word & 0x8080808080808080u) == 0) {
        i += sizeof word;
        continue;
      }
    }
    if (static_cast<unsigned char>(bytes[i]) < 0x80) {
      ++i;
      continue;
    }
    Utf8Sequence next = first_utf8_sequence(bytes.substr(i));
    if (!next.valid) return false;
    i += next.length;
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    Utf8Sequence next = first_utf8_sequence(bytes);
    if (next.valid) {
      text.append(bytes.substr(0, next.length));
    } else {
      text += "\xEF\xBF\xBD";
    }
    bytes.remove_prefix(next.length);
  }
  return text;
}

}  // namespace vorn
