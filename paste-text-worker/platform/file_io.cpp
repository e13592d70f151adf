// Whole-file helpers shared by the worker's output files and the pasteboard store.
#include "file_io.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <vector>

#include "standardize_path.h"

namespace paste::platform {

// errno is copied before anything else runs, since building the string allocates and could change
// errno before it is read.
std::string osError(std::string_view what) {
  int code = errno;
  return std::string(what) + ": " + std::strerror(code) + " (os error " + std::to_string(code) +
         ")";
}

std::optional<std::string> readFile(const std::string& path, std::size_t maximumSize) {
  int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return std::nullopt;
  // Closes the descriptor but restores the errno of the failed call, so the caller sees why the
  // read failed, not any error from close.
  auto fail = [fd] {
    int saved = errno;
    close(fd);
    errno = saved;
    return std::nullopt;
  };
  std::string content;
  struct stat status;
  // Only a regular file reports a meaningful size up front; other files such as a FIFO are limited
  // by the read loop alone. A failed fstat just skips this early check and the reservation.
  if (fstat(fd, &status) == 0 && S_ISREG(status.st_mode)) {
    if (static_cast<std::uint64_t>(status.st_size) > maximumSize) {
      errno = EFBIG;
      return fail();
    }
    content.reserve(static_cast<std::size_t>(status.st_size));
  }
  char chunk[65536];
  for (;;) {
    std::size_t room = maximumSize - content.size();
    // One byte past the limit is enough to know that the file is too large.
    ssize_t got = read(fd, chunk, room < sizeof chunk ? room + 1 : sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) return fail();
    if (got == 0) break;
    if (static_cast<std::size_t>(got) > room) {
      errno = EFBIG;
      return fail();
    }
    content.append(chunk, static_cast<std::size_t>(got));
  }
  close(fd);
  return content;
}

namespace {

// Takes over directoryFd: closedir closes it on success, and it is closed directly when fdopendir
// fails. All names are collected first, so the listing is finished before any entry is removed.
void removeDirectoryContents(int directoryFd) {
  DIR* directory = fdopendir(directoryFd);
  if (directory == nullptr) {
    close(directoryFd);
    return;
  }
  std::vector<std::string> names;
  while (dirent* entry = readdir(directory)) {
    std::string_view name = entry->d_name;
    if (name != "." && name != "..") names.emplace_back(name);
  }
  for (const std::string& name : names) {
    // unlinkat without flags fails on a directory. Such an entry is then opened as a directory,
    // without following a link, emptied recursively (the recursion closes the child) and removed.
    if (unlinkat(directoryFd, name.c_str(), 0) == 0) continue;
    int child = openat(directoryFd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
    if (child < 0) continue;
    removeDirectoryContents(child);
    unlinkat(directoryFd, name.c_str(), AT_REMOVEDIR);
  }
  closedir(directory);
}

}  // namespace

int openDirectory(const std::string& path) {
  return open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
}

void removeOpenedDirectory(int directoryFd, const std::string& path) {
  // Removal failures are ignored, so errno is restored to leave the caller's error state as it
  // was.
  int saved = errno;
  removeDirectoryContents(directoryFd);
  rmdir(path.c_str());
  errno = saved;
}

void removeItem(const std::string& path) {
  int saved = errno;
  // When unlink fails, the path is tried as a directory. A path that is neither is left alone
  // silently.
  if (unlink(path.c_str()) != 0) {
    int fd = openDirectory(path);
    if (fd >= 0) removeOpenedDirectory(fd, path);
  }
  errno = saved;
}

}  // namespace paste::platform
