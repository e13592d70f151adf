// The ends of the process: its standard-error stream and its exit.
//
// The notifier writes nothing to standard output and, on failure, one line to standard error.
// Behind an interface so that tests can see what would be written and with which status the
// process would end.
//
// Two threads may race to end the process: the main thread and the watchdog's timer thread. The
// first thread that writes to standard error or exits owns the end of the process; any other
// thread that then tries either stops there for good, so exactly one line and one status come out.
#pragma once

#include <string_view>

namespace notifier {

class Process {
 public:
  // Writes `bytes` to standard error in one write (retried only for what a short write leaves).
  virtual void writeStandardError(std::string_view bytes) = 0;

  // Ends the process with `status` at once, from any thread. Nothing runs after it: other threads
  // may still be inside the platform's calls, so no exit handlers or destructors are run.
  [[noreturn]] virtual void exit(int status) = 0;

 protected:
  ~Process() = default;
};

// This process.
Process& currentProcess();

}  // namespace notifier
