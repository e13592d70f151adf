// Splitting and decoding Git's output bytes.
#include "server/git/git_output_text.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

#include <cstdint>

namespace vorn {

namespace {

// Length of the valid UTF-8 sequence at the start of `bytes`, or 0 when it is invalid; then
// `*prefix` is the length of its longest valid beginning (at least 1), the part one U+FFFD
// replaces.
std::size_t valid_sequence_length(std::string_view bytes, std::size_t* prefix) {
  auto byte = [&](std::size_t i) { return static_cast<std::uint8_t>(bytes[i]); };
  std::uint8_t lead = byte(0);
  *prefix = 1;
  if (lead < 0x80) return 1;
  std::size_t length;
  std::uint8_t low = 0x80, high = 0xBF;  // allowed range of the second byte
  if (lead >= 0xC2 && lead <= 0xDF) {
    length = 2;
  } else if (lead >= 0xE0 && lead <= 0xEF) {
    length = 3;
    if (lead == 0xE0) low = 0xA0;   // no overlong forms
    if (lead == 0xED) high = 0x9F;  // no surrogates
  } else if (lead >= 0xF0 && lead <= 0xF4) {
    length = 4;
    if (lead == 0xF0) low = 0x90;   // no overlong forms
    if (lead == 0xF4) high = 0x8F;  // nothing above U+10FFFF
  } else {
    return 0;
  }
  for (std::size_t i = 1; i < length; ++i) {
    if (i >= bytes.size()) return 0;
    std::uint8_t next = byte(i);
    bool allowed = i == 1 ? (next >= low && next <= high) : (next >= 0x80 && next <= 0xBF);
    if (!allowed) return 0;
    *prefix = i + 1;
  }
  return length;
}

}  // namespace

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
    if (names.size() >= limit) break;
    if (!piece.empty()) names.emplace_back(piece);
  }
  return names;
}

std::vector<std::string> nul_separated_names(std::string_view bytes) {
  return nul_separated_names_limited(bytes, SIZE_MAX);
}

std::vector<std::string> nul_separated_names_limited(std::string_view bytes, std::size_t limit) {
  std::vector<std::string> names = nul_separated_raw_names(bytes, limit);
  for (std::string& name : names) name = utf8_lossy(name);
  return names;
}

bool is_valid_utf8(std::string_view bytes) {
  while (!bytes.empty()) {
    std::size_t prefix;
    std::size_t length = valid_sequence_length(bytes, &prefix);
    if (length == 0) return false;
    bytes.remove_prefix(length);
  }
  return true;
}

std::string utf8_lossy(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  while (!bytes.empty()) {
    std::size_t prefix;
    std::size_t length = valid_sequence_length(bytes, &prefix);
    if (length == 0) {
      text += "\xEF\xBF\xBD";
      bytes.remove_prefix(prefix);
    } else {
      text.append(bytes.substr(0, length));
      bytes.remove_prefix(length);
    }
  }
  return text;
}

std::string_view trim_unicode_white_space(std::string_view text) {
  const auto* s = reinterpret_cast<const std::uint8_t*>(text.data());
  std::int32_t begin = 0;
  std::int32_t end = static_cast<std::int32_t>(text.size());
  while (begin < end) {
    std::int32_t next = begin;
    UChar32 c;
    U8_NEXT(s, next, end, c);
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
