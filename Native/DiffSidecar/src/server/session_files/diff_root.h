// The diff root as one object: the directory opened once after it has been accepted, and every
// file operation of the sidecar inside it, made relative to that one handle.
//
//   Result<std::shared_ptr<const DiffRoot>> root = DiffRoot::open(config.root);
//   root->create_new_file(temp_patch_name(id));
//   root->rename(temp_patch_name(id), final_patch_name(id));
//
// Names are file names directly in the root (see diff_root_names.h), never paths. No operation
// follows a symbolic link at its name: a link there is a file like any other, which can be
// removed or renamed but not read, written or locked; so nothing outside the root is ever
// created, changed or removed. Files are read and written only when they are regular files, and
// opened without waiting, so that a FIFO, socket, device or directory a neighbour planted is a
// file that cannot be used and never blocks the process.
//
// The root's own path is kept as given after --root: manifests name the session patches by it.
// It is a text only; no file is ever opened through it after `open`.
//
// The object is shared: work handed to the blocking pool holds a reference, so the handle stays
// open even when the request that started the work is abandoned.
#pragma once

#include <sys/stat.h>

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/directory.h"
#include "common/unique_fd.h"
#include "manifest/manifest_store.h"
#include "manifest/resolve_manifest.h"
#include "platform/result.h"

namespace vorn {

class DiffRoot : public std::enable_shared_from_this<DiffRoot> {
 public:
  // Opens the directory `path` (a symbolic link to it is followed, as the start-up check follows
  // it) and checks the open directory as the start-up check does; fails with its texts or the
  // operating system's.
  static Result<std::shared_ptr<const DiffRoot>> open(std::string path);

  DiffRoot(const DiffRoot&) = delete;
  DiffRoot& operator=(const DiffRoot&) = delete;

  // The root as given, and a name of the root joined to it: texts for manifests and messages.
  const std::string& path() const { return path_; }
  std::string path_of(std::string_view name) const;

  // Files directly in the root.
  // At most `limit` bytes: a longer file fails as one that cannot be read (see read_whole_file).
  Result<std::string> read_file(const std::string& name, std::size_t limit) const;
  Status replace_file(const std::string& target, const std::string& temporary,
                      std::string_view contents) const;
  Result<UniqueFd> create_new_file(const std::string& name) const;
  // Whether `name` is, not following a link, the file open as `held` with no other link to it.
  Status check_published(const std::string& name, int held) const;
  // An existing regular file, for writing, neither created nor truncated.
  Result<UniqueFd> open_existing_for_writing(const std::string& name) const;
  Result<UniqueFd> open_lock_file(const std::string& name) const;
  // An existing regular file opened for reading and writing, not created; nothing otherwise.
  std::optional<UniqueFd> open_existing_lock_file(const std::string& name) const;
  // The status of the entry itself (a link is not followed).
  std::optional<struct stat> status(const std::string& name) const;
  Status rename(const std::string& from, const std::string& to) const;
  // True when nothing is left at `name`: it was removed, or was not there.
  bool remove(const std::string& name) const;
  DirectoryHandle list() const;

  // The owner directory: made when missing (mode 0777 before the umask, then exactly 0700), and
  // opened, never through a link.
  Status ensure_owners_dir() const;
  Result<UniqueFd> open_owners_dir() const;

  // The files of a token's manifest and the naming of its temporaries; they keep the root open.
  ManifestFiles manifest_files(std::string_view token) const;
  // `manifest_files` for any token, for `resolve_manifest`; it keeps the root open.
  ManifestLocator manifest_locator() const;

 private:
  DiffRoot(std::string path, UniqueFd fd) : path_(std::move(path)), fd_(std::move(fd)) {}

  std::string path_;
  UniqueFd fd_;
};

}  // namespace vorn
