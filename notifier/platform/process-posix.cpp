// The process's standard error and exit on POSIX.
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "platform/process.h"

namespace notifier {
namespace {

class PosixProcess final : public Process {
 public:
  void writeStandardError(std::string_view bytes) override {
    while (!bytes.empty()) {
      ssize_t written = ::write(STDERR_FILENO, bytes.data(), bytes.size());
      if (written < 0) {
        if (errno == EINTR) continue;
        // Nobody is left to tell that standard error is gone.
        return;
      }
      bytes.remove_prefix(static_cast<std::size_t>(written));
    }
  }

  [[noreturn]] void exit(int status) override { std::exit(status); }
};

}  // namespace

Process& currentProcess() {
  static PosixProcess* const instance = new PosixProcess;
  return *instance;
}

}  // namespace notifier
