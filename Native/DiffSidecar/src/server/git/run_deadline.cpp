// Child-run deadlines, with the probe that lets tests see the limits the program passes.
#include "server/git/run_deadline.h"

#include <utility>

namespace vorn {

namespace asio = boost::asio;
namespace {

RunDeadlineProbe& installed_probe() {
  static RunDeadlineProbe probe;
  return probe;
}

}  // namespace

asio::steady_timer start_run_deadline(const asio::any_io_executor& executor,
                                      const ChildCommand& command,
                                      std::chrono::steady_clock::duration time_limit) {
  const RunDeadlineProbe& probe = installed_probe();
  return asio::steady_timer(executor, probe ? probe(command, time_limit) : time_limit);
}

void set_run_deadline_probe(RunDeadlineProbe probe) { installed_probe() = std::move(probe); }

}  // namespace vorn
