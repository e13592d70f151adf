// Calls that never wait on Darwin: the system has no per-call flag for it, so every call answers
// "not now" and the blocking pool serves every read and write of the standard streams.
#include "platform/nowait_io.h"

namespace vorn {

std::optional<std::size_t> read_without_waiting(int, char*, std::size_t) noexcept {
  return std::nullopt;
}

std::optional<std::size_t> write_without_waiting(int, const char*, std::size_t) noexcept {
  return std::nullopt;
}

}  // namespace vorn
