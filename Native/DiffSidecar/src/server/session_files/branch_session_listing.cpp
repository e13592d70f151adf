// Batched listing of the branch-session files of a diff root.
#include "server/session_files/branch_session_listing.h"

#include <cerrno>
#include <optional>
#include <vector>

#include "common/blocking_pool.h"
#include "common/directory.h"
#include "server/session_files/diff_root_names.h"

namespace vorn {
namespace {

constexpr std::size_t kListingBatch = 64;

struct BranchSessionBatch {
  std::vector<std::string> names;  // entries that pass the entry name test, as listed
  bool failed = false;             // reading the listing failed part-way
  bool finished = false;           // the listing has ended
};

// Reads up to `kListingBatch` further entries and keeps those that pass the entry name test.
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

}  // namespace

boost::asio::awaitable<bool> find_branch_session_file(
    std::shared_ptr<const DiffRoot> root,
    std::function<boost::asio::awaitable<bool>(std::string name)> visit) {
  auto open_listing = [root] { return root->list(); };
  DirectoryHandle dir = co_await on_blocking_pool(std::move(open_listing));
  if (!dir) co_return false;
  while (true) {
    // Nothing comes back when the batch could not be read at all (out of memory).
    auto read_batch = [dir] { return std::optional(read_branch_session_batch(dir.get())); };
    std::optional<BranchSessionBatch> batch = co_await on_blocking_pool(std::move(read_batch));
    if (!batch) co_return false;
    for (std::string& name : batch->names) {
      bool found = co_await visit(std::move(name));
      if (found) co_return true;
    }
    if (batch->failed || batch->finished) co_return false;
  }
}

}  // namespace vorn
