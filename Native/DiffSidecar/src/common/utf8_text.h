// UTF-8 well-formedness, the one definition every reader of text in the sidecar uses.
//
// Well-formed means shortest forms only, no surrogates (U+D800..U+DFFF) and nothing above
// U+10FFFF. File names, the temp index, manifests, request strings and Git's output are taken as
// text only when they pass; where bytes must become text anyway (paths printed by Git), every
// ill-formed part is replaced by U+FFFD.
//
//   if (!is_utf8_text(bytes)) ...                      // whole buffers, ASCII runs skipped fast
//   Utf8Sequence next = first_utf8_sequence(rest);      // one character at a time, for scanners
//   std::string text = utf8_lossy(raw_path);            // ill-formed parts become U+FFFD
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace vorn {

// The character at the start of a byte string.
struct Utf8Sequence {
  // The bytes it takes: a whole character when `valid`; otherwise the maximal ill-formed part
  // (the longest start of a character that could still have been completed, at least 1 byte),
  // which is what one U+FFFD replaces.
  std::size_t length = 0;
  bool valid = false;
};

// The character at the start of `bytes`; `bytes` must not be empty.
Utf8Sequence first_utf8_sequence(std::string_view bytes);

// Whether all of `bytes` is well-formed UTF-8.
bool is_utf8_text(std::string_view bytes);

// `bytes` with every maximal ill-formed part replaced by U+FFFD and nothing else changed.
std::string utf8_lossy(std::string_view bytes);

}  // namespace vorn
