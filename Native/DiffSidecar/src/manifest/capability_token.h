// The syntax rule of capability tokens: 16 to 80 bytes, each an ASCII letter, an ASCII digit or
// "-". Tokens name files in the diff root, so nothing else may pass.
#pragma once

#include <string_view>

namespace vorn {

constexpr bool is_valid_token(std::string_view token) {
  if (token.size() < 16 || token.size() > 80) return false;
  for (char c : token) {
    bool allowed =
        (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-';
    if (!allowed) return false;
  }
  return true;
}

}  // namespace vorn
