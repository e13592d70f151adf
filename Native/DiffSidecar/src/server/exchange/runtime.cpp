// Process set-up, the runtime's construction and the failure exit.
#include "server/exchange/runtime.h"

#include <fcntl.h>
#include <pthread.h>
#include <unistd.h>

#include <boost/asio/co_spawn.hpp>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <string>

#include "common/file_io.h"

namespace vorn {

void prepare_process() {
  signal(SIGPIPE, SIG_IGN);
  signal(SIGXFSZ, SIG_IGN);
  for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
    if (fcntl(fd, F_GETFD) != -1 || errno != EBADF) continue;
    // open() takes the lowest free descriptor, which is `fd` since the lower ones are open.
    // Standard descriptors are inherited on purpose, so no O_CLOEXEC here.
    open("/dev/null", O_RDWR);
  }
}

void exit_with_failure(std::string_view message) {
  // Written without taking memory: this may be the report of an allocation failure.
  std::string_view pieces[] = {"vorn-diff-sidecar: ", message, "\n"};
  for (std::string_view piece : pieces) {
    // Nothing more can be reported when standard error itself fails.
    if (!write_all(STDERR_FILENO, piece)) break;
  }
  _exit(1);
}

std::unique_ptr<Runtime> Runtime::build() {
  try {
    return std::make_unique<Runtime>();
  } catch (const std::exception& error) {
    std::fprintf(stderr, "Failed building the Runtime: %s\n", error.what());
    std::abort();
  }
}

bool Runtime::block_on(boost::asio::awaitable<void> flow) {
  bool finished = false;
  std::exception_ptr escaped;
  boost::asio::co_spawn(io_context_, std::move(flow),
                        [&finished, &escaped](std::exception_ptr thrown) {
                          finished = true;
                          escaped = thrown;
                        });
  io_context_.run();
  if (escaped) std::rethrow_exception(escaped);
  return finished;
}

Result<boost::asio::signal_set*> Runtime::install_sigterm_listener() {
  if (!sigterm_) sigterm_.emplace(io_context_);
  boost::system::error_code error;
  sigterm_->add(SIGTERM, error);
  if (error) return failure(error.message());
  return &*sigterm_;
}

void Runtime::drop_sigterm_listener() {
  // Blocked before the listener goes, which puts SIGTERM back to its default action. The blocking
  // pool's threads block every signal, so none of them takes a SIGTERM instead.
  sigset_t sigterm;
  sigemptyset(&sigterm);
  sigaddset(&sigterm, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &sigterm, nullptr);
  sigterm_.reset();
}

}  // namespace vorn
