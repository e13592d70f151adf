// Moving a child's output from a pipe into a file inside the kernel.
//
// Linux can give a pipe a larger buffer (`F_SETPIPE_SZ`), so that a fast writer is not stopped
// every 64 KiB while its reader is busy, and can move the bytes waiting in a pipe into a file with
// `splice`, without copying them through the process's memory. Darwin has neither: there the pipe
// keeps its size, every move answers `kUnsupported`, and the caller copies the bytes with read
// and write instead, as it does wherever the file cannot take spliced bytes (Linux answers
// EINVAL, for example, for a file opened for appending).
//
//   enlarge_pipe_buffer(pipe_fd, 1 << 20);
//   Result<PipeMove> moved = move_pipe_to_file(pipe_fd, file_fd, most);
//
// A move never waits for the pipe: it takes what is there and says that the pipe was empty when
// nothing was. It writes at the file's current offset and advances it, as `write` would.
#pragma once

#include <cstddef>

#include "platform/result.h"

namespace vorn {

enum class PipeMoveOutcome {
  kMoved,        // `bytes` (at least 1) went from the pipe into the file
  kEndOfInput,   // every writer has closed the pipe and nothing is left in it
  kEmpty,        // nothing waits in the pipe now; its writer is still there
  kUnsupported,  // this platform or this file cannot take bytes from a pipe this way
};

struct PipeMove {
  PipeMoveOutcome outcome = PipeMoveOutcome::kEmpty;
  std::size_t bytes = 0;
};

// Asks for a buffer of `bytes` for the pipe `fd`, then for half that, down to 64 KiB, until one
// is granted (the system caps what an unprivileged process may have); a pipe that cannot grow
// keeps its buffer. Does nothing on platforms whose pipes cannot be resized.
void enlarge_pipe_buffer(int fd, std::size_t bytes) noexcept;

// One move of at most `most` (at least 1) bytes from the pipe `pipe_fd` into the file `file_fd`,
// retried when a signal interrupts it. Failures carry the system's error text.
Result<PipeMove> move_pipe_to_file(int pipe_fd, int file_fd, std::size_t most);

}  // namespace vorn
