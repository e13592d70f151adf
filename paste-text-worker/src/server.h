// Server mode: answers request lines on standard input until the host goes away.
//
// Writes the ready byte "R" once it watches its parent, then answers one request at a time with a
// five-byte header and the text (request_line.h). The deadline runs during start-up and from the
// first byte of each request until its reply is written, never while idle. Ends only by an exit
// status: runServer returns it (65, 71, 74, 125), and the handlers end the process with 124 or 125.
#pragma once

#include "platform/platform.h"

namespace paste {

int runServer(const platform::PlatformServices& platform);

}  // namespace paste
