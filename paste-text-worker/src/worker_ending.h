// How the worker ends, decided once between its main thread and its handlers.
//
// The main thread writes into the working directory and then reports a status; the handlers of
// standard input and of the deadline may at any moment remove the directory and end the process.
// Whichever side claims the ending first decides it, and the other side leaves the directory alone
// and reports nothing:
//
//   ending.write(fn)                 main thread: runs fn, a write into the directory, unless a
//                                    handler has the ending; false without running it then
//   ending.claim()                   main thread: true when the status it is about to report is the
//                                    worker's outcome; false when a handler has the ending and will
//                                    end the process
//   ending.removeDirectoryAndEnd(    either side: claims the ending, lets a write in progress
//       path, status)                finish (waiting at most the write grace), removes the
//                                    directory and ends the process with `status`; returns at
//                                    once, having done nothing, when the ending was claimed before
//
// So a worker never reports 0 while its directory goes away, and a request that vanished because
// a handler removed the directory never becomes the main thread's status. The actions are given
// by the caller: the program removes the directory and calls _exit, tests record.
#pragma once

#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>

namespace paste {

class WorkerEnding {
 public:
  struct Actions {
    std::function<void(const std::string& directory)> removeDirectory;
    // Ends the process with `status`; in the program it does not return.
    std::function<void(int status)> endProcess;
  };

  WorkerEnding(Actions actions, std::chrono::milliseconds writeGrace)
      : actions_(std::move(actions)), writeGrace_(writeGrace) {}

  bool write(const std::function<bool()>& write);
  bool claim();
  void removeDirectoryAndEnd(const std::string& directory, int status);

 private:
  const Actions actions_;
  const std::chrono::milliseconds writeGrace_;
  std::atomic<bool> claimed_{false};
  // Held by the main thread while it writes, and by the side that removes the directory from the
  // moment it starts until the process is gone.
  std::timed_mutex directory_;
};

}  // namespace paste
