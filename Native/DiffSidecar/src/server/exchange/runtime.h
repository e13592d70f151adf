// The sidecar's asynchronous runtime and the process set-up around it.
//
//   prepare_process();                      // SIGPIPE, SIGXFSZ ignored, standard streams open
//   std::unique_ptr<Runtime> runtime = Runtime::build();   // aborts if it cannot be built
//   runtime->block_on(main_flow());         // the one main flow, on the calling thread
//
// The runtime is an io_context driven by the thread that calls `block_on` (the main flow) and the
// blocking pool of blocking_pool.h. No SIGTERM handling exists until `install_sigterm_listener`:
// before that, SIGTERM has its default action and ends the process by the signal; after
// `drop_sigterm_listener` it is blocked and changes nothing.
#pragma once

#include <boost/asio/awaitable.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <memory>
#include <optional>
#include <string_view>

#include "platform/result.h"

namespace vorn {

// Ignores SIGPIPE and SIGXFSZ for the life of the process, so that a write to a closed pipe fails
// with EPIPE and one past the limit on file sizes with EFBIG instead of ending the process, and
// opens each closed standard descriptor (0, 1, 2) on "/dev/null". Children start with every
// signal at its default action again.
void prepare_process();

// Writes "vorn-diff-sidecar: <message>\n" to standard error and ends the process with status 1
// at once, without waiting for any pending work.
[[noreturn]] void exit_with_failure(std::string_view message);

class Runtime {
 public:
  // On failure writes "Failed building the Runtime: <cause>" to standard error and aborts.
  static std::unique_ptr<Runtime> build();

  // Runs `flow` and everything it waits for on the calling thread until it has finished, and
  // tells whether it did: the runtime can also run out of work while `flow` still waits for
  // something that will never come. An exception that escapes `flow` is rethrown here.
  bool block_on(boost::asio::awaitable<void> flow);

  // Installs the SIGTERM listener; a failure carries the error's text.
  Result<boost::asio::signal_set*> install_sigterm_listener();

  // Drops the listener once the exchange has ended. SIGTERM stays blocked from then on, to the
  // end of the process: with the listener gone its default action would end the process by the
  // signal, and after the exchange a SIGTERM changes nothing. Children are not started any more
  // by then, and each child starts with an empty mask anyway.
  void drop_sigterm_listener();

  Runtime() : io_context_(1) {}

 private:
  boost::asio::io_context io_context_;
  std::optional<boost::asio::signal_set> sigterm_;
};

}  // namespace vorn
