// The stamp of a manifest file: its size and modification time to the nanosecond. Two status
// reads with equal stamps are taken to mean an unchanged file, so a validated table built from it
// can be used again.
#pragma once

#include <sys/stat.h>

#include <cstdint>

#include "platform/file_times.h"

namespace vorn {

struct ManifestStamp {
  std::uint64_t size = 0;
  std::int64_t seconds = 0;
  std::int64_t nanoseconds = 0;

  bool operator==(const ManifestStamp&) const = default;
};

inline ManifestStamp stamp_of(const struct stat& status) {
  struct timespec modified = modification_time(status);
  return ManifestStamp{static_cast<std::uint64_t>(status.st_size),
                       static_cast<std::int64_t>(modified.tv_sec),
                       static_cast<std::int64_t>(modified.tv_nsec)};
}

}  // namespace vorn
