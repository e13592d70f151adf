// vorn-diff-sidecar: answers one JSON request of the host per process.
//
// `main` prepares the process, builds the runtime and runs `main_body` on the main thread. A
// failure becomes the line "vorn-diff-sidecar: <message>" on standard error and exit status 1,
// at once. Status 0 is reached only through `main_body` returning after its response line was
// written; every other end of the runtime (an exception, a flow that never finished) is a failure.
#include <exception>
#include <string>
#include <vector>

#include "server/exchange/request_exchange.h"
#include "server/exchange/runtime.h"

namespace {

boost::asio::awaitable<void> main_body(std::vector<std::string> arguments, vorn::Runtime& runtime) {
  vorn::Status outcome;
  try {
    outcome = co_await vorn::run(std::move(arguments), runtime);
  } catch (const std::exception& error) {
    outcome = vorn::failure(error.what());
  }
  if (!outcome) vorn::exit_with_failure(outcome.error());
}

}  // namespace

int main(int argc, char** argv) {
  vorn::prepare_process();
  // Never destroyed: pool calls that nobody awaits any more may still refer to its event queue
  // when the process exits.
  vorn::Runtime& runtime = *vorn::Runtime::build().release();
  bool finished = false;
  try {
    finished =
        runtime.block_on(main_body(std::vector<std::string>(argv + 1, argv + argc), runtime));
  } catch (const std::exception& error) {
    vorn::exit_with_failure(error.what());
  } catch (...) {
    vorn::exit_with_failure("unknown failure");
  }
  if (!finished) vorn::exit_with_failure("the runtime stopped before the request was answered");
  return 0;
}
