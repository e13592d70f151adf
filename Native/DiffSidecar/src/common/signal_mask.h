// Signal masks and dispositions around threads and child processes.
//
// `AllSignalsBlocked` blocks every signal in the calling thread for its lifetime. A thread
// created meanwhile starts with that mask, which is how the blocking pool's threads come to block
// every signal: a process-directed signal then always goes to the main thread, whose mask alone
// decides whether it is taken. Around a fork it keeps the sidecar's own handlers from running in
// the child before the child has reset them.
//
// `reset_signals_in_child` runs in a freshly forked child, before exec: every signal back to its
// default action, then an empty mask, so that the program starts as a fresh process does. Only
// async-signal-safe calls are made; failures (signals that cannot be changed) are ignored.
#pragma once

#include <signal.h>

namespace vorn {

class AllSignalsBlocked {
 public:
  AllSignalsBlocked() noexcept;
  ~AllSignalsBlocked();
  AllSignalsBlocked(const AllSignalsBlocked&) = delete;
  AllSignalsBlocked& operator=(const AllSignalsBlocked&) = delete;

 private:
  sigset_t previous_;
};

void reset_signals_in_child() noexcept;

}  // namespace vorn
