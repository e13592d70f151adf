// The diff root's handle and the file operations made relative to it.
#include "server/session_files/diff_root.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "common/file_io.h"
#include "common/lock_file.h"
#include "platform/os_error.h"
#include "server/session_files/diff_root_check.h"
#include "server/session_files/diff_root_names.h"

namespace vorn {

// O_DIRECTORY makes a path that names no directory fail with the OS error before any check runs.
Result<std::shared_ptr<const DiffRoot>> DiffRoot::open(std::string path) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return os_failure();
  // The directory held is the one that passes the checks, whatever the path names by now.
  struct stat status {};
  if (::fstat(fd.get(), &status) != 0) return os_failure();
  // Checked against the effective user id, on the status of the descriptor just opened.
  if (auto accepted = check_diff_root_status(status, ::geteuid()); !accepted) {
    return tl::unexpected(accepted.error());
  }
  // A shared_ptr is needed because manifest_files and manifest_locator call shared_from_this.
  return std::shared_ptr<const DiffRoot>(new DiffRoot(std::move(path), std::move(fd)));
}

// Joins text only: the path as given, not a canonical one, so it can differ from what the held
// descriptor now names.
std::string DiffRoot::path_of(std::string_view name) const { return join_path(path_, name); }

// Resolved relative to the held descriptor, so renaming or replacing the root's path does not
// redirect it.
Result<std::string> DiffRoot::read_file(const std::string& name, std::size_t limit) const {
  return read_whole_file(fd_.get(), name, limit);
}

Status DiffRoot::replace_file(const std::string& target, const std::string& temporary,
                              std::string_view contents) const {
  return vorn::replace_file(fd_.get(), target, temporary, contents);
}

Result<UniqueFd> DiffRoot::create_new_file(const std::string& name) const {
  return vorn::create_new_file(fd_.get(), name);
}

Status DiffRoot::check_published(const std::string& name, int held) const {
  return vorn::check_published(fd_.get(), name, held);
}

Result<UniqueFd> DiffRoot::open_existing_for_writing(const std::string& name) const {
  // O_NONBLOCK keeps the open from waiting on a FIFO; check_regular_file then refuses anything
  // that is not a regular file.
  UniqueFd fd(::openat(fd_.get(), name.c_str(), O_WRONLY | O_NONBLOCK | kNoFollowCloseOnExec));
  if (!fd) return os_failure();
  struct stat status {};
  if (auto regular = check_regular_file(fd.get(), status); !regular) {
    return tl::unexpected(regular.error());
  }
  return fd;
}

Result<UniqueFd> DiffRoot::open_lock_file(const std::string& name) const {
  return vorn::open_lock_file(fd_.get(), name);
}

std::optional<UniqueFd> DiffRoot::open_existing_lock_file(const std::string& name) const {
  // Same opening as open_existing_for_writing but read-write; any failure, open or check,
  // collapses to nothing and its error is lost.
  UniqueFd fd(::openat(fd_.get(), name.c_str(), O_RDWR | O_NONBLOCK | kNoFollowCloseOnExec));
  struct stat status {};
  if (!fd || !check_regular_file(fd.get(), status)) return std::nullopt;
  return fd;
}

std::optional<struct stat> DiffRoot::status(const std::string& name) const {
  struct stat status {};
  // AT_SYMLINK_NOFOLLOW: a link is described itself, not its target.
  if (::fstatat(fd_.get(), name.c_str(), &status, AT_SYMLINK_NOFOLLOW) != 0) return std::nullopt;
  return status;
}

Status DiffRoot::rename(const std::string& from, const std::string& to) const {
  // Both names are relative to the same held directory; an existing `to` is replaced.
  if (::renameat(fd_.get(), from.c_str(), fd_.get(), to.c_str()) != 0) return os_failure();
  return {};
}

// ENOENT counts as success: the name is already gone.
bool DiffRoot::remove(const std::string& name) const {
  // unlinkat removes a link itself, never its target, and never a directory.
  return ::unlinkat(fd_.get(), name.c_str(), 0) == 0 || errno == ENOENT;
}

// "." relative to the held descriptor lists the directory that passed the checks.
DirectoryHandle DiffRoot::list() const { return open_directory(fd_.get(), "."); }

Status DiffRoot::ensure_owners_dir() const {
  const std::string name(kOwnersDirName);
  // The parent is the root itself, which exists; an existing entry must be the directory.
  int made = ::mkdirat(fd_.get(), name.c_str(), 0777) == 0 ? 0 : errno;
  if (made != 0 && made != EEXIST) return failure(os_error_text(made));
  auto dir = open_owners_dir();
  // Something else in its place (a file, a link) is what kept it from being made.
  if (!dir) return failure(made != 0 ? os_error_text(made) : dir.error());
  if (::fchmod(dir->get(), 0700) != 0) return os_failure();
  return {};
}

Result<UniqueFd> DiffRoot::open_owners_dir() const {
  const std::string name(kOwnersDirName);
  UniqueFd fd(::openat(fd_.get(), name.c_str(), O_RDONLY | O_DIRECTORY | kNoFollowCloseOnExec));
  if (!fd) return os_failure();
  return fd;
}

ManifestFiles DiffRoot::manifest_files(std::string_view token) const {
  // The ManifestFiles keeps the root alive through shared_from_this alongside the raw descriptor
  // it uses.
  return ManifestFiles{shared_from_this(), fd_.get(), manifest_file_name(token),
                       manifest_lock_name(token), manifest_temporary_name};
}

ManifestLocator DiffRoot::manifest_locator() const {
  // The capture holds the root for as long as the locator lives.
  return
      [root = shared_from_this()](std::string_view token) { return root->manifest_files(token); };
}

}  // namespace vorn
