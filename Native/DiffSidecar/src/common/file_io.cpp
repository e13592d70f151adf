// Whole-file reads and writes, and the descriptor-level read and write loops under them.
#include "common/file_io.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>

#include "common/os_error.h"
#include "common/unique_fd.h"

namespace vorn {
namespace {

constexpr std::size_t kReadStep = 64 * 1024;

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

Result<std::string> read_up_to(const std::string& path, std::optional<std::size_t> limit) {
  UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
  if (!fd) return os_failure();
  std::string bytes;
  struct stat status {};
  if (::fstat(fd.get(), &status) == 0 && status.st_size > 0) {
    std::size_t expected = static_cast<std::size_t>(status.st_size);
    bytes.reserve(limit ? std::min(expected, *limit + 1) : expected);
  }
  if (auto read = read_to_end(fd.get(), bytes, limit); !read) return tl::unexpected(read.error());
  return bytes;
}

}  // namespace

Result<std::string> read_whole_file(const std::string& path) {
  return read_up_to(path, std::nullopt);
}

Result<std::string> read_whole_file_limited(const std::string& path, std::size_t limit) {
  return read_up_to(path, limit);
}

Status read_all(int fd, std::string& bytes, std::size_t limit) {
  char buffer[kReadStep];
  while (bytes.size() < limit) {
    std::size_t wanted = std::min(sizeof buffer, limit - bytes.size());
    ssize_t count = ::read(fd, buffer, wanted);
    if (count < 0) {
      int error = errno;
      if (!retry_after(fd, POLLIN, error)) return failure(os_error_text(error));
      continue;
    }
    if (count == 0) break;
    bytes.append(buffer, static_cast<std::size_t>(count));
  }
  return {};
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

Status replace_file(const std::string& target, const std::string& temporary,
                    std::string_view contents, std::optional<mode_t> mode) {
  auto written = [&]() -> Status {
    UniqueFd fd(::open(temporary.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666));
    if (!fd) return os_failure();
    if (auto status = write_all(fd.get(), contents); !status) return status;
    if (mode && ::fchmod(fd.get(), *mode) != 0) return os_failure();
    // A failed close can mean lost data; the descriptor is gone either way.
    if (::close(fd.release()) != 0) return os_failure();
    if (::rename(temporary.c_str(), target.c_str()) != 0) return os_failure();
    return {};
  }();
  if (!written) ::unlink(temporary.c_str());  // clean-up; its own error does not matter
  return written;
}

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
