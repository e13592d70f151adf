// The per-request memo of validated manifests, keyed by token.
//
// An entry remembers the stamp (size and modification time) of the manifest file it was built
// from and the lookup table built from it. `lookup` answers from an entry only while the caller's
// fresh stamp equals the remembered one; otherwise the caller loads the manifest and `insert`s the
// new table. The memo holds at most 64 entries: a new token arriving at a full memo empties it.
//
// The reader-writer lock is held only inside `lookup` (shared) and `insert` (exclusive), never
// across file input or output or a suspension of the request's flow; status reads, file reads and
// parsing happen with no memo lock held.
#pragma once

#include <cstddef>
#include <memory>
#include <optional>
#include <shared_mutex>
#include <string>
#include <string_view>
#include <unordered_map>

#include "manifest/manifest.h"
#include "manifest/manifest_stamp.h"
#include "manifest/manifest_table.h"

namespace vorn {

class ManifestMemo {
 public:
  static constexpr std::size_t kCapacity = 64;

  struct Lookup {
    bool current = false;              // the memo holds the token with an equal stamp
    std::optional<AllowedFile> entry;  // a copy of the entry, when current and listed
  };

  // Looks `request_path` up in the token's table if that table is current for `stamp`.
  Lookup lookup(std::string_view token, const ManifestStamp& stamp,
                std::string_view request_path) const;

  // Enters (or replaces) the token's table, emptying a full memo first.
  void insert(const std::string& token, const ManifestStamp& stamp,
              std::shared_ptr<const ManifestTable> table);

  std::size_t size() const;
  bool contains(std::string_view token) const;

 private:
  struct Entry {
    ManifestStamp stamp;
    std::shared_ptr<const ManifestTable> table;
  };

  mutable std::shared_mutex lock_;
  std::unordered_map<std::string, Entry> entries_;
};

}  // namespace vorn
