// Batched listing of the branch-session files of a diff root.
#include "server/branch_session_listing.h"

#include <cerrno>

#include "server/branch_session.h"

namespace vorn {

namespace {
constexpr std::size_t kListingBatch = 64;
}  // namespace

DirectoryHandle open_directory(const std::string& path) {
  DIR* dir = ::opendir(path.c_str());  // opened close-on-exec
  if (!dir) return nullptr;
  return DirectoryHandle(dir, [](DIR* d) { ::closedir(d); });
}

BranchSessionBatch read_branch_session_batch(DIR* dir) {
  BranchSessionBatch batch;
  for (std::size_t read = 0; read < kListingBatch; ++read) {
    errno = 0;
    const dirent* entry = ::readdir(dir);
    if (!entry) {
      (errno != 0 ? batch.failed : batch.finished) = true;
      return batch;
    }
    // Prefix and suffix are ASCII, so the test on the raw bytes answers as it would on the name
    // with invalid UTF-8 replaced.
    if (is_branch_session_entry_name(entry->d_name)) batch.names.emplace_back(entry->d_name);
  }
  return batch;
}

}  // namespace vorn
