// Whole-file reads and writes relative to a directory handle, and the descriptor-level read and
// write loops under them, with the sidecar's error texts.
#include "common/file_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <optional>

#include "common/unique_fd.h"
#include "platform/nowait_io.h"
#include "platform/os_error.h"

namespace vorn {
namespace {

constexpr std::size_t kReadStep = 64 * 1024;

// Why a read loop ended.
enum class ReadEnd { kEndOfInput, kLimit, kStopped };

// Whether a read or write that failed with `error` is to be tried again: after EINTR at once,
// after EAGAIN once `fd` is ready for `events`.
bool retry_after(int fd, short events, int error) {
  if (error == EINTR) return true;
  if (error != EAGAIN && error != EWOULDBLOCK) return false;
  pollfd entry{fd, events, 0};
  while (::poll(&entry, 1, -1) < 0 && errno == EINTR) {
  }
  return true;
}

}  // namespace

Status check_regular_file(int fd, struct stat& status) {
  if (::fstat(fd, &status) != 0) return os_failure();
  // A directory reads as the system reports it when read; every other kind has no such text.
  if (S_ISDIR(status.st_mode)) return failure(os_error_text(EISDIR));
  if (!S_ISREG(status.st_mode)) return failure("not a regular file");
  return {};
}

Result<OpenedFile> open_regular_file(int dir_fd, const std::string& name) {
  // O_NONBLOCK: opening a FIFO without a writer, or a device, must not wait; for a regular file
  // the flag changes nothing.
  OpenedFile file{
      UniqueFd(::openat(dir_fd, name.c_str(), O_RDONLY | O_NONBLOCK | kNoFollowCloseOnExec)), {}};
  if (!file.fd) return os_failure();
  if (auto regular = check_regular_file(file.fd.get(), file.status); !regular) {
    return tl::unexpected(regular.error());
  }
  return file;
}

Result<std::string> read_whole_file(int dir_fd, const std::string& name, std::size_t limit) {
  auto file = open_regular_file(dir_fd, name);
  if (!file) return tl::unexpected(file.error());
  return read_opened_file(*file, limit);
}

Result<std::string> read_opened_file(const OpenedFile& file, std::size_t limit) {
  std::string bytes;
  // The size claimed is only a hint: the read itself stops one byte past the limit.
  if (file.status.st_size > 0) {
    auto claimed = static_cast<std::uint64_t>(file.status.st_size);
    bytes.reserve(static_cast<std::size_t>(std::min<std::uint64_t>(claimed, limit + 1)));
  }
  if (auto read = read_to_end(file.fd.get(), bytes, limit); !read) {
    return tl::unexpected(read.error());
  }
  return bytes;
}

Result<UniqueFd> create_new_file(int dir_fd, const std::string& name) {
  // O_EXCL never follows a link: anything already at `name` makes this fail.
  UniqueFd fd(
      ::openat(dir_fd, name.c_str(), O_WRONLY | O_CREAT | O_EXCL | kNoFollowCloseOnExec, 0666));
  if (!fd) return os_failure();
  return fd;
}

Status check_published(int dir_fd, const std::string& name, int held) {
  struct stat published {};
  struct stat written {};
  if (::fstatat(dir_fd, name.c_str(), &published, AT_SYMLINK_NOFOLLOW) != 0) return os_failure();
  if (::fstat(held, &written) != 0) return os_failure();
  bool same = S_ISREG(published.st_mode) && published.st_dev == written.st_dev &&
              published.st_ino == written.st_ino && published.st_nlink == 1;
  if (!same) return failure("not the file written");
  return {};
}

// Appends what `step` gives into `bytes`, a step of at most kReadStep bytes at a time and never
// more than is still missing to `limit`, until `step` gives 0 (end of input) or nothing.
template <typename Step>
ReadEnd append_reads(std::string& bytes, std::size_t limit, Step step) {
  char buffer[kReadStep];
  while (bytes.size() < limit) {
    std::optional<std::size_t> count = step(buffer, std::min(sizeof buffer, limit - bytes.size()));
    if (!count) return ReadEnd::kStopped;
    if (*count == 0) return ReadEnd::kEndOfInput;
    bytes.append(buffer, *count);
  }
  return ReadEnd::kLimit;
}

Status read_all(int fd, std::string& bytes, std::size_t limit) {
  Status outcome;
  append_reads(bytes, limit, [fd, &outcome](char* buffer, std::size_t wanted) {
    for (;;) {
      ssize_t count = ::read(fd, buffer, wanted);
      if (count >= 0) return std::optional<std::size_t>(static_cast<std::size_t>(count));
      int error = errno;
      if (!retry_after(fd, POLLIN, error)) {
        outcome = failure(os_error_text(error));
        return std::optional<std::size_t>();
      }
    }
  });
  return outcome;
}

bool read_ready(int fd, std::string& bytes, std::size_t limit) {
  auto step = [fd](char* buffer, std::size_t wanted) {
    return read_without_waiting(fd, buffer, wanted);
  };
  return append_reads(bytes, limit, step) != ReadEnd::kStopped;
}

Status read_to_end(int fd, std::string& bytes, std::optional<std::size_t> limit) {
  std::size_t most = limit ? *limit : SIZE_MAX - 1;
  if (auto read = read_all(fd, bytes, most + 1); !read) return read;
  if (bytes.size() > most) return failure("file too large");
  return {};
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t count = ::write(fd, bytes.data(), bytes.size());
    if (count < 0) {
      int error = errno;
      if (!retry_after(fd, POLLOUT, error)) return failure(os_error_text(error));
      continue;
    }
    if (count == 0) return failure("write made no progress");
    bytes.remove_prefix(static_cast<std::size_t>(count));
  }
  return {};
}

bool write_ready(int fd, std::string_view& bytes) {
  while (!bytes.empty()) {
    std::optional<std::size_t> count = write_without_waiting(fd, bytes.data(), bytes.size());
    if (!count) return false;
    bytes.remove_prefix(*count);
  }
  return true;
}

Status replace_file(int dir_fd, const std::string& target, const std::string& temporary,
                    std::string_view contents, std::optional<mode_t> mode) {
  auto fd = create_new_file(dir_fd, temporary);
  if (!fd) return tl::unexpected(fd.error());
  // Kept open for the check after the rename; closing the first descriptor reports what the file
  // system could only tell at a close.
  UniqueFd held(::fcntl(fd->get(), F_DUPFD_CLOEXEC, 0));
  Status written = held ? write_all(fd->get(), contents) : Status(os_failure());
  if (written && mode && ::fchmod(fd->get(), *mode) != 0) written = os_failure();
  if (::close(fd->release()) != 0 && written) written = os_failure();
  if (written && ::renameat(dir_fd, temporary.c_str(), dir_fd, target.c_str()) != 0) {
    written = os_failure();
  }
  if (!written) {
    ::unlinkat(dir_fd, temporary.c_str(), 0);  // clean-up; its own error does not matter
    return written;
  }
  Status published = check_published(dir_fd, target, held.get());
  if (!published) ::unlinkat(dir_fd, target.c_str(), 0);  // someone else's entry, not ours
  return published;
}

bool holds_nul(std::string_view text) { return text.find('\0') != std::string_view::npos; }

std::string join_path(std::string_view directory, std::string_view name) {
  std::string path(directory);
  if (path.empty() || path.back() != '/') path.push_back('/');
  path.append(name);
  return path;
}

std::string_view file_name_of(std::string_view path) {
  std::size_t slash = path.rfind('/');
  return slash == std::string_view::npos ? path : path.substr(slash + 1);
}

}  // namespace vorn
