// Listing the diff root for branch-session files, a batch of entries at a time. Both calls block;
// callers run them on the blocking pool, one after the other:
//
//   DirectoryHandle dir = open_directory(root);            // null when it cannot be listed
//   BranchSessionBatch batch = read_branch_session_batch(dir.get());
//   ... the names in batch.names, then the next batch until batch.finished or batch.failed ...
#pragma once

#include <dirent.h>

#include <memory>
#include <string>
#include <vector>

namespace vorn {

using DirectoryHandle = std::shared_ptr<DIR>;

DirectoryHandle open_directory(const std::string& path);

struct BranchSessionBatch {
  std::vector<std::string> names;  // entries that pass the entry name test, as listed
  bool failed = false;             // reading the listing failed part-way
  bool finished = false;           // the listing has ended
};

// Reads up to 64 further entries and keeps those that pass the entry name test.
BranchSessionBatch read_branch_session_batch(DIR* dir);

}  // namespace vorn
