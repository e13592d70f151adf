// vorn-diff-sidecar: answers one JSON request of the host per process.
//
// `main` prepares the process, builds the runtime and runs `main_body` on the main thread. A
// failure becomes the line "vorn-diff-sidecar: <message>" on standard error and exit status 1,
// at once; everything else exits 0 once the response line has been written.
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
  std::unique_ptr<vorn::Runtime> runtime = vorn::Runtime::build();
  runtime->block_on(main_body(std::vector<std::string>(argv + 1, argv + argc), *runtime));
  return 0;
}
