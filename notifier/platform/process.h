// The ends of the process: its standard-error stream and its exit.
//
// The notifier writes nothing to standard output and, on failure, one line to standard error.
// Behind an interface so that tests can see what would be written and with which status the
// process would end.
#pragma once

#include <string_view>

namespace notifier {

class Process {
 public:
  // Writes `bytes` to standard error in one write (retried only for what a short write leaves).
  virtual void writeStandardError(std::string_view bytes) = 0;

  // Ends the process with `status`.
  [[noreturn]] virtual void exit(int status) = 0;

 protected:
  ~Process() = default;
};

// This process.
Process& currentProcess();

}  // namespace notifier
