// The process-wide dispatch sources and the deadline.
//
// gParentSource watches the host (server: the parent's exit; worker: standard input) and
// gDeadlineSource is the deadline timer. Each mode creates both once; they live until the process
// ends. Arming the deadline starts 10 seconds after which its handler ends the process with 124;
// disarming stops it until it is armed again.
#pragma once

#include <chrono>

#include "platform/dispatch.h"

namespace paste {

inline constexpr std::chrono::nanoseconds kDeadline = std::chrono::seconds(10);

extern platform::DispatchSource* gParentSource;
extern platform::TimerSource* gDeadlineSource;

void armDeadline();
void disarmDeadline();

}  // namespace paste
