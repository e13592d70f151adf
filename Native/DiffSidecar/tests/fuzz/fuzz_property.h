// What the fuzz targets share: the input as text, and the check of a property that must hold
// for it. A failed check names the property on standard error and aborts, so that libFuzzer
// keeps the input as a crash.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace vorn::fuzz {

inline std::string_view input_text(const std::uint8_t* data, std::size_t size) {
  return {reinterpret_cast<const char*>(data), size};
}

inline void require(bool holds, const char* property) {
  if (holds) return;
  std::fprintf(stderr, "property does not hold: %s\n", property);
  std::abort();
}

// Reader messages end with the position where the reader stopped.
inline void require_position(const std::string& message) {
  require(message.find(" at line ") != std::string::npos, "a reader message names a position");
}

}  // namespace vorn::fuzz
