// What every decision of the startup janitor works with: the diff root, the two age limits and
// the wall clock that ages are measured against.
//
// The clock is a seam: the program reads the system's wall clock at each check, tests pass a
// fixed instant so that an age of exactly a limit is exactly that limit.
//
//   JanitorContext context{diff_root, kJanitorTempMaxAge, kJanitorFinalMaxAge};
//   std::optional<std::chrono::nanoseconds> age = file_age(status, context.now());
//   if (!age) ...;   // modification time after now: the file counts as young
#pragma once

#include <sys/stat.h>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/file_times.h"
#include "server/session_files/diff_root.h"

namespace vorn {

// An instant of the wall clock, in nanoseconds since the Unix epoch.
using WallTime = std::chrono::sys_time<std::chrono::nanoseconds>;
using WallClock = std::function<WallTime()>;

WallTime system_wall_time();

struct JanitorContext {
  std::shared_ptr<const DiffRoot> root;
  std::chrono::nanoseconds temp_max_age;   // from here on a temporary patch is stale
  std::chrono::nanoseconds final_max_age;  // from here on a final patch is stale
  WallClock now = system_wall_time;
};

// `now` minus the modification time `mtime`; nothing when `mtime` lies after `now`. Ages too
// large for the duration type (modification times centuries back) saturate.
std::optional<std::chrono::nanoseconds> file_age(const struct timespec& mtime, WallTime now);

}  // namespace vorn
