// The per-request memo of validated manifests, keyed by token.
//
// An entry remembers the stamp (size and modification time) of the manifest file it was built
// from and the lookup table built from it. The memo's reader-writer lock is held only for a
// lookup or for clearing and inserting, never across file input or output.
#pragma once

#include <shared_mutex>
#include <string>
#include <unordered_map>

namespace vorn {

class ManifestMemo {
 public:
  // Filled in with the manifest module.
 private:
  mutable std::shared_mutex lock_;
};

}  // namespace vorn
