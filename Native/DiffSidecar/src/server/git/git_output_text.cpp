// Splitting and decoding Git's output bytes.
#include "server/git/git_output_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

#include "common/utf8_text.h"

namespace vorn {

// Each view points into `bytes`, which must outlive them. For example, "a\0b\0" gives "a", "b" and
// "".
std::vector<std::string_view> split_nul(std::string_view bytes) {
  std::vector<std::string_view> pieces;
  for (;;) {
    std::size_t nul = bytes.find('\0');
    pieces.push_back(bytes.substr(0, nul));
    if (nul == std::string_view::npos) return pieces;
    bytes.remove_prefix(nul + 1);
  }
}

std::vector<std::string> nul_separated_raw_names(std::string_view bytes, std::size_t limit) {
  std::vector<std::string> names;
  for (std::string_view piece : split_nul(bytes)) {
    // The limit is checked before each piece and skipped empty pieces are not counted, so a limit
    // of 0 gives an empty list.
    if (names.size() >= limit) break;
    if (!piece.empty()) names.emplace_back(piece);
  }
  return names;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t begin = 0;
  std::int32_t end = static_cast<std::int32_t>(text.size());
  while (begin < end) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, end, c);
    // U8_NEXT and U8_PREV give a negative code point for ill-formed bytes. Trimming stops there,
    // so invalid bytes at either end are kept.
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    begin = next;
  }
  while (end > begin) {
    std::int32_t previous = end;
    UChar32 c;
    U8_PREV(s, begin, previous, c);
    if (c < 0 || !u_isUWhiteSpace(c)) break;
    end = previous;
  }
  return text.substr(begin, end - begin);
}

}  // namespace vorn
