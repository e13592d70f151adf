// Helpers for tests that start real child processes: files and executable scripts, a named pipe
// through which a child tells the test its pid, and checks on how a child ended.
#pragma once

#include <fcntl.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/awaitable.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/readable_pipe.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <cerrno>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>

namespace vorn::test {

inline void write_file(const std::string& path, const std::string& bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << bytes;
  if (!out) throw std::runtime_error("cannot write " + path);
}

inline std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

inline void write_script(const std::string& path, const std::string& body) {
  write_file(path, "#!/bin/sh\n" + body);
  ::chmod(path.c_str(), 0755);
}

// A named pipe that a child writes its pid into. The test keeps it open for writing as well, so
// that reading waits for the child's line instead of seeing end of file.
class PidPipe {
 public:
  explicit PidPipe(std::string path) : path_(std::move(path)) {
    if (::mkfifo(path_.c_str(), 0600) != 0) throw std::runtime_error("mkfifo failed");
    fd_ = ::open(path_.c_str(), O_RDWR | O_CLOEXEC);
    if (fd_ < 0) throw std::runtime_error("cannot open the fifo");
  }
  ~PidPipe() {
    if (fd_ >= 0) ::close(fd_);
  }

  const std::string& path() const { return path_; }

  // Waits through the event queue for the first line and reads it as a pid.
  boost::asio::awaitable<pid_t> read_pid() {
    auto executor = co_await boost::asio::this_coro::executor;
    boost::asio::readable_pipe pipe(executor, ::fcntl(fd_, F_DUPFD_CLOEXEC, 0));
    boost::asio::streambuf buffer;
    auto [ec, size] = co_await boost::asio::async_read_until(
        pipe, buffer, '\n', boost::asio::as_tuple(boost::asio::use_awaitable));
    if (ec) co_return -1;
    std::string line(static_cast<const char*>(buffer.data().data()), size);
    co_return static_cast<pid_t>(std::stol(line));
  }

 private:
  std::string path_;
  int fd_ = -1;
};

// Reaps `pid`, a child of this process, and tells whether SIGKILL ended it.
inline bool reaped_after_sigkill(pid_t pid) {
  int status = 0;
  pid_t reaped;
  while ((reaped = ::waitpid(pid, &status, 0)) < 0 && errno == EINTR) {
  }
  return reaped == pid && WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL;
}

// True when no process has `pid` any more, not even an unreaped one.
inline bool process_is_gone(pid_t pid) { return ::kill(pid, 0) != 0 && errno == ESRCH; }

}  // namespace vorn::test
