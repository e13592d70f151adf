// Loading a manifest for lookups, and rewriting one under its lock.
#include "manifest/manifest_store.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/file_io.h"
#include "common/lock_file.h"
#include "common/unique_fd.h"
#include "common/uuid.h"
#include "manifest/capability_token.h"
#include "platform/os_error.h"

namespace vorn {
namespace {

// Passed to `replace_file` for every rewritten manifest.
constexpr mode_t kManifestMode = 0600;

struct StampedBytes {
  std::string bytes;
  ManifestStamp stamp;
};

// Reads the whole file and takes its stamp from the same open file, so the two belong together.
Result<StampedBytes> read_stamped(const ManifestFiles& files) {
  auto file = open_regular_file(files.directory, files.manifest);
  if (!file) return tl::unexpected(file.error());
  auto bytes = read_opened_file(*file, kManifestFileLimit);
  if (!bytes) return tl::unexpected(bytes.error());
  return StampedBytes{std::move(*bytes), stamp_of(file->status)};
}

// Between 1 and `kManifestMaxEntries` entries. An empty list fails here, so a loaded manifest
// always lists something.
bool has_allowed_size(const std::vector<AllowedFile>& files) {
  return !files.empty() && files.size() <= kManifestMaxEntries;
}

}  // namespace

// The token's syntax is checked before any file is touched. The file must also name the same
// token. The returned stamp comes from the read that produced the table, so a memo keyed by it
// never pairs a table with a newer file.
Result<LoadedManifest> load_manifest(const ManifestFiles& files, std::string_view token) {
  if (!is_valid_token(token)) return failure("invalid token");
  auto read = read_stamped(files);
  if (!read) return tl::unexpected(read.error());
  auto manifest = parse_manifest(read->bytes);
  if (!manifest) return tl::unexpected(manifest.error());
  if (manifest->token != token || !has_allowed_size(manifest->files)) {
    return failure("invalid manifest");
  }
  auto table = build_manifest_table(manifest->files);
  if (!table) return tl::unexpected(table.error());
  return LoadedManifest{std::make_shared<const ManifestTable>(std::move(*table)), read->stamp};
}

// Does not follow a symbolic link at the manifest's name. Any failed status read, a missing file
// included, gives no stamp.
std::optional<ManifestStamp> manifest_stamp(const ManifestFiles& files) {
  struct stat status {};
  if (::fstatat(files.directory, files.manifest.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) {
    return std::nullopt;
  }
  return stamp_of(status);
}

// The exclusive lock is taken before the read, so two concurrent updates cannot both start from
// the same contents and lose one change. Every check and the serialization run before
// `replace_file`, so any failure leaves the file as it was.
Status update_manifest(const ManifestFiles& files, std::string_view token,
                       const ManifestChange& change) {
  // Held until this function returns, whichever way: closing the descriptor releases the lock.
  Result<UniqueFd> lock = open_lock_file(files.directory, files.lock);
  if (!lock) return tl::unexpected(lock.error());
  if (auto locked = lock_exclusive(lock->get()); !locked) return locked;

  auto read = read_stamped(files);
  if (!read) return tl::unexpected(read.error());
  auto manifest = parse_manifest(read->bytes);
  if (!manifest) return tl::unexpected(manifest.error());
  if (manifest->token != token) return failure("manifest token mismatch");
  // The list as read must already be sound; an empty one is, so that a first entry can be added.
  if (auto checked = check_manifest_files(manifest->files); !checked) return checked;

  change(manifest->files);
  // A change that empties the list or grows it past `kManifestMaxEntries` fails here, and nothing
  // is written.
  if (!has_allowed_size(manifest->files)) return failure("invalid manifest size");
  if (auto checked = check_manifest_files(manifest->files); !checked) return checked;

  auto text = serialize_manifest_pretty(*manifest);
  if (!text) return tl::unexpected(text.error());
  // A fresh UUID per rewrite gives each attempt its own temporary name.
  Result<std::string> uuid = new_uuid_v4();
  if (!uuid) return tl::unexpected(uuid.error());
  return replace_file(files.directory, files.manifest, files.temporary_name(token, *uuid), *text,
                      kManifestMode);
}

// Removes every entry, duplicates included, that `request_path_differs` does not set apart from
// `request_path`. The remaining entries keep their order.
void drop_request_path(std::vector<AllowedFile>& files, std::string_view request_path) {
  auto differs = request_path_differs(request_path);
  std::erase_if(files, [&](const AllowedFile& file) { return !differs(file); });
}

// The new entry goes last. A replaced entry therefore moves to the end of the file order instead
// of keeping its place.
void replace_request_path(std::vector<AllowedFile>& files, AllowedFile entry) {
  drop_request_path(files, entry.request_path);
  files.push_back(std::move(entry));
}

}  // namespace vorn
