// Whole-file reads and writes with the sidecar's error texts.
#include "common/file_io.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/os_error.h"
#include "common/unique_fd.h"

namespace vorn {
namespace {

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

Status read_to_end(int fd, std::string& bytes, std::optional<std::size_t> limit) {
  char buffer[64 * 1024];
  while (true) {
    ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    if (n == 0) return {};
    bytes.append(buffer, static_cast<std::size_t>(n));
    if (limit && bytes.size() > *limit) return failure("file too large");
  }
}

Status write_all(int fd, std::string_view bytes) {
  while (!bytes.empty()) {
    ssize_t n = ::write(fd, bytes.data(), bytes.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return os_failure();
    }
    if (n == 0) return failure("write made no progress");
    bytes.remove_prefix(static_cast<std::size_t>(n));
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
