// A file opened while descriptor 0 is closed would become standard input and be watched and read
// by the worker's standard-input source; the placeholders keep the three numbers taken.
#include <fcntl.h>
#include <signal.h>
#include <unistd.h>

#include "standard_streams.h"

namespace paste::platform {

void prepareStandardStreams() {
  // A reader gone or a limit on file sizes makes a write fail, which ends the program with the
  // status of an output failure rather than by the signal.
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  for (int fd = 0; fd <= 2; ++fd) {
    if (fcntl(fd, F_GETFD) != -1) continue;
    int placeholder = open("/dev/null", (fd == 0 ? O_WRONLY : O_RDONLY));
    if (placeholder >= 0 && placeholder != fd) {
      dup2(placeholder, fd);
      close(placeholder);
    }
  }
}

}  // namespace paste::platform
