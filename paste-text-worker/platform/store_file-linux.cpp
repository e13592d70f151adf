// The store's file work on Linux.
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <vector>

#include "file_io.h"
#include "store_file.h"

namespace paste::platform {
namespace {

// The lock file lives in the store and goes through openChecked like every store file, so a
// non-regular file planted under this name makes locking fail instead of being used.
constexpr std::string_view kLockFile = ".lock";
constexpr std::string_view kNotRegular = "not a regular file";

// Opens `path` with `flags` (plus the flags every store file gets) and checks that it is a
// regular file.
RegularFile openChecked(const std::string& path, int flags, mode_t mode = 0) {
  RegularFile file;
  int fd = open(path.c_str(), flags | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK, mode);
  if (fd < 0) {
    // A missing file stays kMissing with an empty problem. StoreLock relies on that empty text to
    // report the system's text for ENOENT.
    if (errno == ENOENT) return file;
    file.state = FileState::kUnreadable;
    // O_NOFOLLOW refuses a symbolic link with ELOOP, which says less than this.
    file.problem = errno == ELOOP ? std::string(kNotRegular) : std::strerror(errno);
    return file;
  }
  // The descriptor is owned before fstat, so it is closed on every path. The reset below closes it
  // unless the result is kOpen, which means only an open result carries a descriptor.
  file.fd = FileDescriptor(fd);
  struct stat status;
  if (fstat(fd, &status) != 0) {
    file.state = FileState::kUnreadable;
    file.problem = std::strerror(errno);
  } else if (!S_ISREG(status.st_mode)) {
    file.state = FileState::kUnreadable;
    file.problem = kNotRegular;
  } else {
    file.state = FileState::kOpen;
    file.size = static_cast<std::uint64_t>(status.st_size);
  }
  if (file.state != FileState::kOpen) file.fd = FileDescriptor();
  return file;
}

// Whether `name` is a name that writeFileAtomically gives a temporary file for a store file.
bool isStoreTemporary(std::string_view name) {
  // A temporary whose target name is empty or begins with '.' is never swept.
  std::optional<std::string> target = temporaryFileTarget(name);
  return target && !target->empty() && !target->starts_with('.');
}

}  // namespace

FileDescriptor& FileDescriptor::operator=(FileDescriptor&& other) noexcept {
  // The self-move check keeps the descriptor from being closed and then kept. Otherwise the
  // current descriptor is closed before the other is taken, and the other is left at -1.
  if (this != &other) {
    if (fd_ >= 0) close(fd_);
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

FileDescriptor::~FileDescriptor() {
  if (fd_ >= 0) close(fd_);
}

RegularFile openRegularFile(const std::string& path) { return openChecked(path, O_RDONLY); }

FileContent readRegularFile(const std::string& path, std::size_t maximumSize) {
  RegularFile file = openRegularFile(path);
  FileContent content{file.state, {}, file.problem};
  if (file.state != FileState::kOpen) return content;
  // The size from fstat is checked before any allocation. Reads use pread at offset `done`, so no
  // shared file position is involved. A file that grows meanwhile is read only up to the size it
  // had.
  if (file.size > maximumSize) {
    content.state = FileState::kUnreadable;
    content.problem = "larger than " + std::to_string(maximumSize) + " bytes";
    return content;
  }
  content.bytes.resize(static_cast<std::size_t>(file.size));
  std::size_t done = 0;
  while (done < content.bytes.size()) {
    ssize_t got = pread(file.fd.get(), content.bytes.data() + done, content.bytes.size() - done,
                        static_cast<off_t>(done));
    if (got < 0 && errno == EINTR) continue;
    // A read of zero bytes before the end means the file shrank after fstat. That case is reported
    // as unreadable and no partial bytes are returned.
    if (got <= 0) {
      content.state = FileState::kUnreadable;
      content.problem = got < 0 ? std::strerror(errno) : "it became shorter while it was read";
      content.bytes.clear();
      return content;
    }
    done += static_cast<std::size_t>(got);
  }
  return content;
}

bool preadAll(int fd, char* buffer, std::size_t length, std::uint64_t offset) {
  std::size_t done = 0;
  while (done < length) {
    ssize_t got = pread(fd, buffer + done, length - done, static_cast<off_t>(offset + done));
    if (got < 0 && errno == EINTR) continue;
    // An error, or end of file before `length` bytes, gives false; EINTR is retried.
    if (got <= 0) return false;
    done += static_cast<std::size_t>(got);
  }
  return true;
}

PasteboardFile openPasteboardFile(const std::string& path) {
  RegularFile file = openRegularFile(path);
  PasteboardFile opened{file.state, std::move(file.fd), {}};
  if (file.state != FileState::kOpen) return opened;
  std::string prefix;
  // The header is parsed from a growing prefix: 4096 bytes, then four times as many, each capped
  // at the file size. For example, a 10000-byte file is read as 4096 and then 10000 bytes.
  std::size_t want = 4096;
  for (;;) {
    std::size_t length = static_cast<std::size_t>(std::min<std::uint64_t>(want, file.size));
    prefix.resize(length);
    if (!preadAll(opened.fd.get(), prefix.data(), length, 0)) break;
    HeaderParse parsed = parsePasteboardHeader(prefix, file.size, &opened.header);
    if (parsed == HeaderParse::kComplete) return opened;
    if (parsed == HeaderParse::kCorrupt) break;
    want *= 4;
  }
  // A failed read or a corrupt header leaves the file unreadable, and its descriptor is closed.
  opened.state = FileState::kUnreadable;
  opened.fd = FileDescriptor();
  return opened;
}

StoreLock::StoreLock(const std::string& directory) {
  std::string path = directory + "/" + std::string(kLockFile);
  // The lock file is created with mode 0600 if absent. flock blocks until every other holder
  // releases it, and the lock ends when fd_ closes at destruction.
  RegularFile file = openChecked(path, O_RDWR | O_CREAT, 0600);
  if (file.state != FileState::kOpen) {
    problem_ = "cannot lock the pasteboard store " + directory + ": " + path + ": " +
               (file.problem.empty() ? std::strerror(ENOENT) : file.problem);
    return;
  }
  fd_ = std::move(file.fd);
  while (flock(fd_.get(), LOCK_EX) != 0) {
    if (errno == EINTR) continue;
    problem_ = osError("cannot lock the pasteboard store " + directory);
    return;
  }
  held_ = true;
}

void sweepStaleTemporaries(const std::string& directory, const StoreLock& lock) {
  // Only the holder of the lock sweeps, since temporaries of a live writer exist only while that
  // writer holds it.
  if (!lock.held()) return;
  int fd = open(directory.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return;
  DIR* listing = fdopendir(fd);
  if (listing == nullptr) {
    close(fd);
    return;
  }
  // Names are gathered before any unlink, so the directory is not changed while readdir walks it.
  // unlinkat resolves each name in the opened directory itself, and its failures are ignored.
  std::vector<std::string> stale;
  while (dirent* entry = readdir(listing)) {
    if (isStoreTemporary(entry->d_name)) stale.emplace_back(entry->d_name);
  }
  for (const std::string& name : stale) unlinkat(dirfd(listing), name.c_str(), 0);
  closedir(listing);
}

}  // namespace paste::platform
