// The janitor's judgement of one temp-index entry: age, manifest scan, lease test, owner checks,
// manifest update and removal, in that order. Every step that cannot be completed keeps the
// entry; only a session that is certainly stale and unprotected loses its files.
#include "server/janitor/retain_temp_index_entry.h"

#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <memory>
#include <string>

#include "common/directory.h"
#include "common/path_equal.h"
#include "manifest/capability_token.h"
#include "manifest/manifest.h"
#include "manifest/manifest_store.h"
#include "server/session_files/diff_root_names.h"
#include "server/session_files/owner_file.h"
#include "server/session_files/session_lease.h"

namespace vorn {
namespace {

bool lists_patch(const Manifest& manifest, std::string_view patch_path) {
  for (const AllowedFile& file : manifest.files) {
    if (!file.remote_url && paths_equal(file.file_path, patch_path)) return true;
  }
  return false;
}

enum class ScanOutcome {
  kListedUnderHeldLease,  // keep
  kInconclusive,          // keep: the manifests could not all be examined
  kNotProtected,          // go on to the owner checks
};

// Walks the manifests of the diff root in listing order until one lists `patch_path`, and test-
// locks that manifest's lease. Stops at the first manifest that cannot be used.
ScanOutcome scan_manifests(const DiffRoot& root, std::string_view patch_path) {
  DirectoryHandle dir = root.list();
  if (!dir) return ScanOutcome::kInconclusive;
  std::size_t examined = 0;
  while (true) {
    errno = 0;
    const dirent* entry = ::readdir(dir.get());
    if (!entry) {
      // A listing cut short by an error cannot show that no lease protects the patch.
      return errno == 0 ? ScanOutcome::kNotProtected : ScanOutcome::kInconclusive;
    }
    std::string_view name = entry->d_name;
    std::optional<std::string_view> token = token_from_manifest_file_name(name);
    if (!token) continue;
    if (examined == kJanitorManifestScanLimit) return ScanOutcome::kInconclusive;
    // "file too large" past the limit; exactly the limit is still read.
    // A manifest that is no regular file cannot be read: the scan ends without waiting on it.
    Result<std::string> bytes = root.read_file(entry->d_name, kJanitorManifestSizeLimit);
    if (!bytes) return ScanOutcome::kInconclusive;
    Result<Manifest> manifest = parse_manifest(*bytes);
    if (!manifest || manifest->token != *token) return ScanOutcome::kInconclusive;
    ++examined;
    if (lists_patch(*manifest, patch_path)) {
      return is_lease_held(root, *token) ? ScanOutcome::kListedUnderHeldLease
                                         : ScanOutcome::kNotProtected;
    }
  }
}

enum class OwnerOutcome {
  kManifestUpdated,  // the session's entries have left its owner's manifest
  kNoOwnerFile,      // remove the patch without touching any manifest
  kKeep,
};

// Takes the session of the final patch `name` out of the manifest of its owner's token.
OwnerOutcome update_owner_manifest(const DiffRoot& root, std::string_view name) {
  std::optional<std::string_view> id = session_id_from_patch_name(name);
  if (!id) return OwnerOutcome::kKeep;
  auto owner = read_owner_file(root, *id);
  if (!owner) {
    return owner.error().kind == OwnerFileFailure::kNotFound ? OwnerOutcome::kNoOwnerFile
                                                             : OwnerOutcome::kKeep;
  }
  const std::string request_path = "/" + final_patch_name(*id);
  Status updated = update_manifest(
      root.manifest_files(owner->capability_token), owner->capability_token,
      [&](std::vector<AllowedFile>& files) { drop_request_path(files, request_path); });
  return updated ? OwnerOutcome::kManifestUpdated : OwnerOutcome::kKeep;
}

// Removes the patch and, once it is gone, its owner file. True when the patch stays.
bool remove_session_files(const DiffRoot& root, std::string_view name) {
  if (!root.remove(std::string(name))) return true;
  remove_owner_file_for_patch(root, name);
  return false;
}

}  // namespace

bool retain_temp_index_entry(const JanitorContext& context, std::string_view name) {
  const DiffRoot& root = *context.root;
  // The entry itself: a link at the patch's name is judged, and removed, as the link.
  std::optional<struct stat> status = root.status(std::string(name));
  if (!status) return false;  // gone: only the entry goes

  const bool temporary = name.starts_with(".");
  const std::chrono::nanoseconds limit = temporary ? context.temp_max_age : context.final_max_age;
  std::optional<std::chrono::nanoseconds> age = file_age(modification_time(*status), context.now());
  if (!age || *age < limit) return true;

  if (!temporary) {
    // Manifests name the patch by the root's path as given, joined with the entry's name.
    const std::string patch_path = root.path_of(name);
    if (scan_manifests(root, patch_path) != ScanOutcome::kNotProtected) return true;
    if (update_owner_manifest(root, name) == OwnerOutcome::kKeep) return true;
  }
  return remove_session_files(root, name);
}

}  // namespace vorn
