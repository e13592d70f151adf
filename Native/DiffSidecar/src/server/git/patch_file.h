// The temporary patch file as `write_git_patch` writes it: every call runs on the blocking pool
// and is awaited, one after the other, in the order of the data.
//
//   Result<PatchFile> file = co_await PatchFile::open(diff_root, name);   // create or truncate
//   Status written = co_await file->write(chunk, length);       // all of it, or a failure
//   Status closed = co_await file->close();                     // errors of late writes too
//
// Data handed to `write` is shared with the pool thread, so it stays valid even if the awaiting
// coroutine is torn down first. Dropping an open `PatchFile` closes its descriptor.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "common/result.h"
#include "server/session_files/diff_root.h"

namespace vorn {

class PatchFile {
 public:
  // The regular file `name` of the diff root, created (mode 0666 before the umask) or truncated.
  static boost::asio::awaitable<Result<PatchFile>> open(std::shared_ptr<const DiffRoot> root,
                                                        std::string name);

  // Writes the first `length` bytes of `data`.
  boost::asio::awaitable<Status> write(std::shared_ptr<const std::string> data, std::size_t length);

  boost::asio::awaitable<Status> close();

 private:
  struct Descriptor;
  explicit PatchFile(std::shared_ptr<Descriptor> descriptor);

  std::shared_ptr<Descriptor> descriptor_;
};

}  // namespace vorn
