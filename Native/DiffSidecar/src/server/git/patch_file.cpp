// Blocking file calls for the temporary patch, each run on the blocking pool.
#include "server/git/patch_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <utility>

#include "common/blocking_pool.h"
#include "common/file_io.h"
#include "platform/os_error.h"

namespace vorn {

// Shared by the `PatchFile` and any pool call in flight; the last owner closes it.
struct PatchFile::Descriptor {
  explicit Descriptor(int fd) : fd(fd) {}
  ~Descriptor() {
    if (fd >= 0) ::close(fd);
  }
  int fd;
};

PatchFile::PatchFile(std::shared_ptr<Descriptor> descriptor) : descriptor_(std::move(descriptor)) {}

PatchFile PatchFile::adopt(UniqueFd fd) {
  return PatchFile(std::make_shared<Descriptor>(fd.release()));
}

Result<PatchFile> PatchFile::duplicate(int fd) {
  UniqueFd second(::fcntl(fd, F_DUPFD_CLOEXEC, 0));
  if (!second) return os_failure();
  return adopt(std::move(second));
}

boost::asio::awaitable<Status> PatchFile::write(std::shared_ptr<const std::string> data,
                                                std::size_t length) {
  auto write_data = [descriptor = descriptor_, data = std::move(data), length] {
    return write_all(descriptor->fd, std::string_view(*data).substr(0, length));
  };
  co_return co_await on_blocking_pool(std::move(write_data));
}

boost::asio::awaitable<Result<PipeMove>> PatchFile::take_from_pipe(
    std::shared_ptr<const UniqueFd> source, std::size_t most) {
  auto move_waiting_bytes = [descriptor = descriptor_, source = std::move(source),
                             most]() -> Result<PipeMove> {
    PipeMove total{PipeMoveOutcome::kMoved, 0};
    while (total.bytes < most) {
      auto moved = move_pipe_to_file(source->get(), descriptor->fd, most - total.bytes);
      if (!moved) return failure(moved.error());
      total.bytes += moved->bytes;
      if (moved->outcome != PipeMoveOutcome::kMoved) {
        total.outcome = moved->outcome;
        break;
      }
    }
    return total;
  };
  co_return co_await on_blocking_pool(std::move(move_waiting_bytes));
}

boost::asio::awaitable<Status> PatchFile::close() {
  // Every write has returned by now, so the file already holds all of the data; close reports
  // what the file system could only tell at the end.
  auto close_file = [descriptor = descriptor_] {
    int fd = std::exchange(descriptor->fd, -1);
    if (::close(fd) != 0 && errno != EINTR) return Status(os_failure());
    return Status{};
  };
  co_return co_await on_blocking_pool(std::move(close_file));
}

}  // namespace vorn
