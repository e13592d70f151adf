// The manifest rules, checked entry by entry while the lookup table is built.
#include "manifest/manifest_table.h"

#include <bit>
#include <functional>
#include <string_view>
#include <vector>

#include "manifest/request_path.h"

namespace vorn {
namespace {

// The rules that concern one entry alone; duplicates are the caller's.
Status check_entry(const AllowedFile& file) {
  if (!is_safe_request_path(file.request_path) || !is_allowed_mime_type(file.mime_type)) {
    return failure("invalid manifest entry");
  }
  std::optional<std::string_view> extension = request_path_extension(file.request_path);
  if (!extension || !extension_matches_mime_type(file.mime_type, *extension)) {
    return failure("manifest MIME mismatch");
  }
  // Only patches are fetched from elsewhere, and such an entry must not also name a local file.
  if (file.remote_url && (file.mime_type != "text/x-diff" || !file.file_path.empty())) {
    return failure("invalid remote manifest entry");
  }
  return {};
}

// The request paths met so far, in one open-addressing table sized up front: a manifest of 4096
// entries is checked with a single allocation. The paths themselves stay in the caller's list.
class RequestPathSet {
 public:
  explicit RequestPathSet(std::size_t count) : slots_(std::bit_ceil(2 * count + 1), nullptr) {}

  // Adds `path`; false when an equal path is there already.
  bool insert(const std::string& path) {
    const std::size_t mask = slots_.size() - 1;
    for (std::size_t i = std::hash<std::string>{}(path)&mask;; i = (i + 1) & mask) {
      if (!slots_[i]) {
        slots_[i] = &path;
        return true;
      }
      if (*slots_[i] == path) return false;
    }
  }

 private:
  std::vector<const std::string*> slots_;  // at most half of them taken, so probing ends
};

}  // namespace

Result<ManifestTable> build_manifest_table(const std::vector<AllowedFile>& files) {
  ManifestTable table;
  table.reserve(files.size());
  for (const AllowedFile& file : files) {
    if (auto checked = check_entry(file); !checked) return tl::unexpected(checked.error());
    if (!table.try_emplace(file.request_path, file).second) {
      return failure("duplicate manifest path");
    }
  }
  return table;
}

Status check_manifest_files(const std::vector<AllowedFile>& files) {
  RequestPathSet paths(files.size());
  for (const AllowedFile& file : files) {
    if (auto checked = check_entry(file); !checked) return checked;
    if (!paths.insert(file.request_path)) return failure("duplicate manifest path");
  }
  return {};
}

}  // namespace vorn
