// The process's standard error and exit on POSIX.
#include <pthread.h>
#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "platform/process.h"

namespace notifier {
namespace {

class PosixProcess final : public Process {
 public:
  void writeStandardError(std::string_view bytes) override {
    takeEnd();
    // Past a limit on file sizes the write then fails (EFBIG) instead of SIGXFSZ ending the
    // process: the signal stays blocked, and pending, in this thread until the exit that follows.
    // Blocked in this thread rather than ignored for the process, so that no program started to
    // open a link inherits it.
    sigset_t fileSize;
    sigemptyset(&fileSize);
    sigaddset(&fileSize, SIGXFSZ);
    pthread_sigmask(SIG_BLOCK, &fileSize, nullptr);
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

  [[noreturn]] void exit(int status) override {
    takeEnd();
    // Standard output is never written, and standard error is written unbuffered, so nothing is
    // left to flush.
    ::_exit(status);
  }

 private:
  // The first thread to get here keeps the lock until the process is gone; every later one waits
  // on it for ever.
  void takeEnd() {
    thread_local bool holdsEnd = false;
    if (holdsEnd) return;
    end_.lock();
    holdsEnd = true;
  }

  std::mutex end_;
};

}  // namespace

Process& currentProcess() {
  static PosixProcess* const instance = new PosixProcess;
  return *instance;
}

}  // namespace notifier
