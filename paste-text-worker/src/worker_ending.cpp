// The one decision of how the worker ends; see worker_ending.h.
#include "worker_ending.h"

namespace paste {

bool WorkerEnding::write(const std::function<bool()>& write) {
  std::lock_guard lock(directory_);
  if (claimed_) return false;
  return write();
}

bool WorkerEnding::claim() {
  bool expected = false;
  return claimed_.compare_exchange_strong(expected, true);
}

void WorkerEnding::removeDirectoryAndEnd(const std::string& directory, int status) {
  if (!claim()) return;
  // A file being written must not appear in a directory that is being removed and keep it from
  // going away; a write that takes longer than the grace is not waited for.
  std::unique_lock lock(directory_, writeGrace_);
  actions_.removeDirectory(directory);
  actions_.endProcess(status);
}

}  // namespace paste
