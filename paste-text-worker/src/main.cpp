// vorn-paste-text-worker: tells the host whether a paste into a terminal may go ahead as plain
// text, as a server on the standard streams or as a worker on a private directory. It prints
// nothing of its own; every outcome is an exit status (exit_status.h).
#include <new>

#include "arguments.h"
#include "exit_status.h"
#include "platform/platform.h"
#include "platform/standard_streams.h"
#include "server.h"
#include "worker.h"

int main(int argc, char** argv) {
  paste::platform::prepareStandardStreams();
  // Every allocation is bounded by the text limit, but memory can still run out; that must end
  // the program with a status like every other outcome, not by the signal of an uncaught
  // exception. The text then cannot be handed on.
  try {
    std::vector<std::string> arguments = paste::argumentList(argc, argv);
    switch (paste::selectMode(arguments)) {
      case paste::Mode::kServer:
        return paste::runServer(paste::platform::systemPlatform());
      case paste::Mode::kWorker:
        return paste::runWorkerMode(arguments, paste::platform::systemPlatform());
      case paste::Mode::kNone:
        break;
    }
    return paste::kExitUsage;
  } catch (const std::bad_alloc&) {
    return paste::kExitOutputFailure;
  }
}
