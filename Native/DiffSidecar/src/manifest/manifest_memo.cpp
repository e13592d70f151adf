// The manifest memo's lookup and insertion, each under its own short hold of the lock.
#include "manifest/manifest_memo.h"

#include <mutex>

namespace vorn {

ManifestMemo::Lookup ManifestMemo::lookup(std::string_view token, const ManifestStamp& stamp,
                                          std::string_view request_path) const {
  std::shared_lock read(lock_);
  auto memo_entry = entries_.find(std::string(token));
  if (memo_entry == entries_.end() || !(memo_entry->second.stamp == stamp)) return {};
  // A path missing from a current table is an answer, not a reason to reload.
  const ManifestTable& table = *memo_entry->second.table;
  auto file = table.find(std::string(request_path));
  if (file == table.end()) return {true, std::nullopt};
  return {true, file->second};
}

void ManifestMemo::insert(const std::string& token, const ManifestStamp& stamp,
                          std::shared_ptr<const ManifestTable> table) {
  std::unique_lock write(lock_);
  if (entries_.size() >= kCapacity && !entries_.contains(token)) entries_.clear();
  entries_.insert_or_assign(token, Entry{stamp, std::move(table)});
}

std::size_t ManifestMemo::size() const {
  std::shared_lock read(lock_);
  return entries_.size();
}

bool ManifestMemo::contains(std::string_view token) const {
  std::shared_lock read(lock_);
  return entries_.contains(std::string(token));
}

}  // namespace vorn
