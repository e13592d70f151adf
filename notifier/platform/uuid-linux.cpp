// Version 4 UUIDs from the kernel's entropy pool.
#include <sys/random.h>

#include <array>
#include <cerrno>
#include <cstddef>
#include <random>

#include "platform/uuid.h"

namespace notifier {
namespace {

// Fills `bytes` from getrandom(), adding up short reads and retrying calls cut short by a signal
// (EINTR). Any other error stops the loop, and random_device fills only the bytes still missing.
void fillRandom(std::array<unsigned char, 16>& bytes) {
  std::size_t filled = 0;
  while (filled < bytes.size()) {
    ssize_t got = getrandom(bytes.data() + filled, bytes.size() - filled, 0);
    if (got < 0) {
      if (errno == EINTR) continue;
      break;
    }
    filled += static_cast<std::size_t>(got);
  }
  if (filled == bytes.size()) return;
  // A kernel without getrandom(): the library's device reads the same pool.
  std::random_device device;
  for (; filled < bytes.size(); ++filled) bytes[filled] = static_cast<unsigned char>(device());
}

}  // namespace

std::string newUuidString() {
  std::array<unsigned char, 16> bytes{};
  fillRandom(bytes);
  // Byte 6's high nibble becomes 4, and byte 8's top two bits become 10. The 13th hex digit is
  // therefore always 4, and the 17th is 8, 9, A or B.
  bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant

  static constexpr char kDigits[] = "0123456789ABCDEF";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, giving groups of 8, 4, 4, 4 and 12 digits: 32 digits
    // plus 4 hyphens makes the 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    // High nibble first: a byte of 0xAF yields "AF".
    text.push_back(kDigits[bytes[i] >> 4]);
    text.push_back(kDigits[bytes[i] & 0x0F]);
  }
  return text;
}

}  // namespace notifier
