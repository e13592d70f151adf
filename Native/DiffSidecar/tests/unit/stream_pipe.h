// A pipe for tests of the standard-stream code: both ends close-on-exec, closed with the object.
// Linux only: what waits in it is read with FIONREAD and F_GETPIPE_SZ.
//
// The code under test must never wait on such a pipe longer than the test means it to, so a test
// that still holds the pipe after 30 seconds ends with a failure line (hang_guard.h) instead of
// blocking until ctest gives up on it.
#pragma once

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <unistd.h>

#include <chrono>
#include <cstddef>
#include <thread>

#include "hang_guard.h"
#include "platform/close_on_exec_pipe.h"

namespace vorn::test {

class StreamPipe {
 public:
  StreamPipe() {
    int fds[2] = {-1, -1};
    if (!make_close_on_exec_pipe(fds)) ADD_FAILURE() << "no pipe";
    read_end_ = fds[0];
    write_end_ = fds[1];
  }
  ~StreamPipe() {
    close_read_end();
    close_write_end();
  }
  StreamPipe(const StreamPipe&) = delete;
  StreamPipe& operator=(const StreamPipe&) = delete;

  int read_end() const { return read_end_; }
  int write_end() const { return write_end_; }
  void close_read_end() {
    if (read_end_ >= 0) close(read_end_);
    read_end_ = -1;
  }
  void close_write_end() {
    if (write_end_ >= 0) close(write_end_);
    write_end_ = -1;
  }
  // The bytes written and not yet read.
  std::size_t waiting() const {
    int count = 0;
    if (ioctl(read_end_, FIONREAD, &count) != 0) ADD_FAILURE() << "FIONREAD failed";
    return static_cast<std::size_t>(count);
  }
  // Returns once `waiting()` equals `bytes`, looking every millisecond.
  void wait_until_waiting(std::size_t bytes) const {
    while (waiting() != bytes) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // The most bytes the pipe holds.
  std::size_t capacity() const { return static_cast<std::size_t>(fcntl(read_end_, F_GETPIPE_SZ)); }
  // Writes until the pipe is full, leaving the write end blocking again.
  void fill() {
    int flags = fcntl(write_end_, F_GETFL);
    fcntl(write_end_, F_SETFL, flags | O_NONBLOCK);
    char block[4096] = {};
    while (write(write_end_, block, sizeof block) > 0) {
    }
    fcntl(write_end_, F_SETFL, flags);
  }

 private:
  HangGuard guard_{std::chrono::seconds(30)};
  int read_end_ = -1;
  int write_end_ = -1;
};

}  // namespace vorn::test
