// The group id rule, with the character properties taken from ICU.
#include "server/commands/group_id.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vorn {
namespace {

constexpr std::size_t kMaxGroupIdCharacters = 64;

bool is_group_id_character(UChar32 c) {
  if (c == '-') return true;
  if (u_hasBinaryProperty(c, UCHAR_ALPHABETIC)) return true;
  switch (u_charType(c)) {
    case U_DECIMAL_DIGIT_NUMBER:  // Nd
    case U_LETTER_NUMBER:         // Nl
    case U_OTHER_NUMBER:          // No
      return true;
    default:
      return false;
  }
}

}  // namespace

bool is_valid_group_id(std::string_view group_id) {
  // No character takes more than four bytes, which also keeps the length within ICU's int32_t.
  if (group_id.size() > 4 * kMaxGroupIdCharacters) return false;
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(group_id.data());
  const auto length = static_cast<std::int32_t>(group_id.size());

  // The length is judged first, in characters, before any character is looked at.
  std::size_t characters = 0;
  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) return false;
    ++characters;
  }
  if (characters < 1 || characters > kMaxGroupIdCharacters) return false;

  for (std::int32_t i = 0; i < length;) {
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (!is_group_id_character(c)) return false;
  }
  return true;
}

}  // namespace vorn
