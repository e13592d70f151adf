// vorn-paste-text-worker: tells the host whether a paste into a terminal may go ahead as plain
// text, as a server on the standard streams or as a worker on a private directory. It prints
// nothing of its own; every outcome is an exit status (exit_status.h).
#include "arguments.h"
#include "exit_status.h"
#include "platform/platform.h"
#include "platform/standard_streams.h"
#include "server.h"
#include "worker.h"

int main(int argc, char** argv) {
  paste::platform::prepareStandardStreams();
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
}
