// Pipe to file on Darwin: pipes have a fixed buffer and there is no `splice`, so the caller
// always copies through memory.
#include "platform/pipe_to_file.h"

namespace vorn {

void enlarge_pipe_buffer(int, std::size_t) noexcept {}

Result<PipeMove> move_pipe_to_file(int, int, std::size_t) {
  return PipeMove{PipeMoveOutcome::kUnsupported, 0};
}

}  // namespace vorn
