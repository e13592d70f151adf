// Random UUIDs and UUID text recognition.
#include "common/uuid.h"

#include <array>
#include <cstdint>

#include "platform/entropy.h"

namespace vorn {
namespace {

bool is_hex(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}

}  // namespace

// Checks the 8-4-4-4-12 layout by position alone: indices 8, 13, 18 and 23 must be '-' and the
// other 32 must be hexadecimal digits of either case, so a 36-byte text with any other byte fails.
// The version and variant bits are not checked.
bool is_hyphenated_uuid_text(std::string_view text) {
  if (text.size() != 36) return false;
  for (std::size_t i = 0; i < text.size(); ++i) {
    bool hyphen_position = i == 8 || i == 13 || i == 18 || i == 23;
    if (hyphen_position ? text[i] != '-' : !is_hex(text[i])) return false;
  }
  return true;
}

Result<std::string> new_uuid_v4() {
  std::array<std::uint8_t, 16> bytes{};
  if (auto filled = fill_with_entropy(bytes.data(), bytes.size()); !filled) {
    return tl::unexpected(filled.error());
  }
  // The high nibble of byte 6 becomes 4 and the top two bits of byte 8 become binary 10, so 122 of
  // the 128 bits stay random.
  bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0F) | 0x40);  // version 4
  bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
  static constexpr char kHex[] = "0123456789abcdef";
  std::string text;
  text.reserve(36);
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Hyphens go before bytes 4, 6, 8 and 10, which groups the bytes as 4-2-2-2-6. At two digits
    // per byte that gives 8-4-4-4-12: 32 digits and 4 hyphens, the 36 reserved.
    if (i == 4 || i == 6 || i == 8 || i == 10) text.push_back('-');
    text.push_back(kHex[bytes[i] >> 4]);
    text.push_back(kHex[bytes[i] & 0x0F]);
  }
  return text;
}

// The length picks the form. A 38-byte text is braces around the 36-character form, and a 45-byte
// text is the 9-byte "urn:uuid:" prefix plus 36. The prefix is matched case-sensitively.
bool is_uuid_text(std::string_view text) {
  switch (text.size()) {
    case 32:
      for (char c : text) {
        if (!is_hex(c)) return false;
      }
      return true;
    case 36:
      return is_hyphenated_uuid_text(text);
    case 38:
      return text.front() == '{' && text.back() == '}' &&
             is_hyphenated_uuid_text(text.substr(1, 36));
    case 45:
      return text.starts_with("urn:uuid:") && is_hyphenated_uuid_text(text.substr(9));
    default:
      return false;
  }
}

}  // namespace vorn
