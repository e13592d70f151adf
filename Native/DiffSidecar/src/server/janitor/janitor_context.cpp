// File ages for the startup janitor, measured against the wall clock.
#include "server/janitor/janitor_context.h"

#include <cstdint>

namespace vorn {
namespace {

constexpr std::int64_t kNanosPerSecond = 1'000'000'000;
// Older than this (about 285 years) an age no longer fits in nanoseconds; it saturates.
constexpr std::int64_t kLargestAgeSeconds = 9'000'000'000;

}  // namespace

WallTime system_wall_time() {
  return std::chrono::time_point_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now());
}

std::optional<std::chrono::nanoseconds> file_age(const struct timespec& mtime, WallTime now) {
  std::int64_t now_count = now.time_since_epoch().count();
  std::int64_t now_seconds = now_count / kNanosPerSecond;
  std::int64_t now_nanos = now_count % kNanosPerSecond;
  if (now_nanos < 0) {  // instants before the epoch: keep the nanoseconds non-negative
    now_nanos += kNanosPerSecond;
    now_seconds -= 1;
  }
  std::int64_t seconds = mtime.tv_sec;
  std::int64_t nanos = mtime.tv_nsec;
  if (seconds > now_seconds || (seconds == now_seconds && nanos > now_nanos)) return std::nullopt;
  if (seconds < now_seconds - kLargestAgeSeconds) return std::chrono::nanoseconds::max();
  return std::chrono::seconds(now_seconds - seconds) + std::chrono::nanoseconds(now_nanos - nanos);
}

}  // namespace vorn
