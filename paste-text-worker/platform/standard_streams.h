// Start-up care for the standard streams, so that every failure of them is an exit status.
#pragma once

namespace paste::platform {

// Ignores SIGPIPE and SIGXFSZ, so that writing to a pipe nobody reads or past a limit on file sizes
// fails (EPIPE, EFBIG) instead of killing the
// process, and puts a placeholder on each of descriptors 0, 1 and 2 that is closed: the null device
// opened the wrong way round (write-only for 0, read-only for 1 and 2), so that using the stream
// still fails as on a closed descriptor while no file the program opens can land there.
void prepareStandardStreams();

}  // namespace paste::platform
