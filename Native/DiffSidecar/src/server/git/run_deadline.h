// The deadline of a child run that has a time limit (host-tool runs, Git's collected and streamed
// runs).
//
//   boost::asio::steady_timer deadline = start_run_deadline(executor, command, time_limit);
//   auto outcome = co_await (work(child) || deadline.async_wait(...));
//
// Each run starts its deadline right after its child has started; the timer expires
// `time_limit` later. A test may install a `RunDeadlineProbe` for the whole process: it is shown
// the command and the limit of every run and gives the wait that the timer uses instead. So a
// test sees which limit a command's own entry point passes, and can let it pass at once, without
// waiting for it. The program installs none.
#pragma once

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/steady_timer.hpp>
#include <chrono>
#include <functional>

#include "server/git/child_process.h"

namespace vorn {

using RunDeadlineProbe = std::function<std::chrono::steady_clock::duration(
    const ChildCommand& command, std::chrono::steady_clock::duration time_limit)>;

boost::asio::steady_timer start_run_deadline(const boost::asio::any_io_executor& executor,
                                             const ChildCommand& command,
                                             std::chrono::steady_clock::duration time_limit);

// Installs `probe` for every later run; an empty probe puts real time back.
void set_run_deadline_probe(RunDeadlineProbe probe);

}  // namespace vorn
