// The temporary patch file as `write_git_patch` writes it: every call runs on the blocking pool
// and is awaited, one after the other, in the order of the data. The file is reached only through
// a descriptor that session open got when it created the file, never through its name.
//
//   Result<PatchFile> file = PatchFile::duplicate(fd);          // a descriptor open for writing
//   Status written = co_await file->write(chunk, length);       // all of it, or a failure
//   Result<PipeMove> moved = co_await file->take_from_pipe(pipe, most);   // in the kernel
//   Status closed = co_await file->close();                     // errors of late writes too
//
// Data handed to `write` and the pipe handed to `take_from_pipe` are shared with the pool thread,
// so they stay valid even if the awaiting coroutine is torn down first. Dropping an open
// `PatchFile` closes its descriptor once no pool call uses it any more.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <memory>
#include <string>

#include "common/unique_fd.h"
#include "platform/pipe_to_file.h"
#include "platform/result.h"

namespace vorn {

class PatchFile {
 public:
  // A patch file over `fd`, open for writing, which it now owns.
  static PatchFile adopt(UniqueFd fd);

  // A patch file over a second descriptor of `fd`, which stays the caller's: `close` reports what
  // the file system could only tell at a close, while `fd` keeps the file itself open.
  static Result<PatchFile> duplicate(int fd);

  // Writes the first `length` bytes of `data`.
  boost::asio::awaitable<Status> write(std::shared_ptr<const std::string> data, std::size_t length);

  // Moves what waits in the pipe `source` into the file without copying it through memory, until
  // `most` bytes have moved, the pipe is empty, its input has ended, or the platform or the file
  // cannot take bytes this way; never waits for the pipe. The outcome names why it stopped
  // (`kMoved`: `most` was reached) and `bytes` counts everything this call moved.
  boost::asio::awaitable<Result<PipeMove>> take_from_pipe(std::shared_ptr<const UniqueFd> source,
                                                          std::size_t most);

  boost::asio::awaitable<Status> close();

 private:
  struct Descriptor;
  explicit PatchFile(std::shared_ptr<Descriptor> descriptor);

  std::shared_ptr<Descriptor> descriptor_;
};

}  // namespace vorn
