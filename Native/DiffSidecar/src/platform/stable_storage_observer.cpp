// The test seam of the stable-storage flush, shared by every platform's implementation.
#include <utility>

#include "platform/stable_storage.h"

namespace vorn {
namespace {

StableStorageFlushObserver& installed_observer() {
  static StableStorageFlushObserver observer;
  return observer;
}

}  // namespace

void observe_stable_storage_flushes(StableStorageFlushObserver observer) {
  installed_observer() = std::move(observer);
}

void report_stable_storage_flush(int fd) {
  if (const StableStorageFlushObserver& observer = installed_observer()) observer(fd);
}

}  // namespace vorn
