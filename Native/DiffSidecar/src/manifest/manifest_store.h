// Reading and changing the manifests in the diff root.
//
// `load_manifest` reads ".manifest-<token>.json" whole and validates it; it takes no lock, since
// a manifest is only ever replaced by an atomic rename and a reader sees the old or the new file.
//
// `update_manifest` is the only writer. Under an exclusive `flock` on ".manifest-<token>.lock"
// (waited for without a time limit, released on every path by closing the descriptor) it reads
// and validates the existing manifest, applies the caller's change to its file list, validates
// the result, writes it to ".manifest-<token>-<uuid>.tmp" with mode 0600 and renames that over the
// manifest. A manifest is never created here, and none is ever left empty:
//
//   update_manifest(files, token, [&](std::vector<AllowedFile>& list) {
//     replace_request_path(list, entry);
//   });
//   update_manifest(files, token, [&](std::vector<AllowedFile>& list) {
//     drop_request_path(list, request_path);
//   });
//
// The caller says where the token's files are (`ManifestFiles`): the open directory that holds
// them and their names. Every file is opened relative to that directory, never through a symbolic
// link, and read only when it is a regular file, so a planted FIFO or link is a manifest (or lock)
// that cannot be used.
//
// Failures carry "invalid token", "invalid manifest" (load), "manifest token mismatch",
// "invalid manifest size" (update), a `build_manifest_table` message, the JSON reader's message or
// the operating system's text. A failed update leaves the manifest as it was and no temporary.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "manifest/manifest.h"
#include "manifest/manifest_stamp.h"
#include "manifest/manifest_table.h"
#include "platform/result.h"

namespace vorn {

inline constexpr std::size_t kManifestMaxEntries = 4096;

// The largest manifest that is read: 2 KiB for each of the 4096 entries in the written form, room
// for a request path and a file path of the longest path the host's platform knows (1024 bytes)
// with a few escapes. A larger manifest fails as one that cannot be read, before any of it is
// parsed; without the bound a huge one cost every open seconds and hundreds of MiB.
inline constexpr std::size_t kManifestFileLimit = kManifestMaxEntries * 2048;

// Where one token's manifest lives.
struct ManifestFiles {
  std::shared_ptr<const void> directory_owner;  // keeps `directory` open while a call uses it
  int directory = -1;
  std::string manifest;  // the manifest
  std::string lock;      // its lock file
  // The name of a rewrite's temporary file, made from the token and a fresh UUID each time.
  std::string (*temporary_name)(std::string_view token, std::string_view uuid) = nullptr;
};

struct LoadedManifest {
  std::shared_ptr<const ManifestTable> table;
  ManifestStamp stamp;  // of the file that was read
};

// The validated lookup table of the token's manifest in `files`: the token must pass its rule,
// the file's `token` must equal it, and it must hold 1 to 4096 entries that pass the rules.
Result<LoadedManifest> load_manifest(const ManifestFiles& files, std::string_view token);

// The stamp of the manifest's own status (a symbolic link is not followed), or nothing.
std::optional<ManifestStamp> manifest_stamp(const ManifestFiles& files);

// A change to a manifest's file list, applied under the lock.
using ManifestChange = std::function<void(std::vector<AllowedFile>& files)>;

// Direct blocking calls, the lock wait included.
Status update_manifest(const ManifestFiles& files, std::string_view token,
                       const ManifestChange& change);

// The retain predicate of removals: true for entries whose request path differs, byte for byte,
// from `request_path`.
inline auto request_path_differs(std::string_view request_path) {
  return [request_path](const AllowedFile& file) { return file.request_path != request_path; };
}

// Drops every entry with `request_path`; the others keep their order.
void drop_request_path(std::vector<AllowedFile>& files, std::string_view request_path);

// Drops every entry with the request path of `entry`, then appends `entry` at the end.
void replace_request_path(std::vector<AllowedFile>& files, AllowedFile entry);

}  // namespace vorn
