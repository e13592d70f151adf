// The two sources are plain pointers that are never deleted: a handler may fire on the background
// thread while the main thread is already running exit handlers, and must find them intact.
#include "global_sources.h"

namespace paste {

platform::DispatchSource* gParentSource = nullptr;
platform::TimerSource* gDeadlineSource = nullptr;

void armDeadline() { gDeadlineSource->arm(kDeadline); }

void disarmDeadline() { gDeadlineSource->disarm(); }

}  // namespace paste
