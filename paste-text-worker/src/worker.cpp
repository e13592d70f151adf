// The one-shot worker. Its handlers run on the background thread and may end the process while the
// main thread works; the worker's ending is decided once between them (worker_ending.h), so that
// the status reported always matches what is left of the directory.
#include "worker.h"

#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <boost/json/object.hpp>
#include <cerrno>
#include <chrono>
#include <new>

#include "arguments.h"
#include "exit_status.h"
#include "global_sources.h"
#include "plain_text.h"
#include "platform/file_io.h"
#include "platform/json_reader.h"
#include "platform/standardize_path.h"
#include "platform/temporary_directory.h"
#include "platform/uuid_text.h"
#include "worker_ending.h"

namespace paste {
namespace {

// How long a handler waits for a file write of the main thread before it removes the directory
// anyway.
constexpr std::chrono::milliseconds kWriteGrace(1000);

// The working directory, opened before the sources are made: removing it needs a descriptor to
// list it, and none may be left when a source could not be made for want of descriptors. Never
// destroyed.
std::atomic<int>& openedWorkingDirectory() {
  static auto* fd = new std::atomic<int>(-1);
  return *fd;
}

void removeWorkingDirectory(const std::string& workingDirectory) {
  int fd = openedWorkingDirectory().exchange(-1);
  if (fd >= 0) {
    platform::removeOpenedDirectory(fd, workingDirectory);
  } else {
    platform::removeItem(workingDirectory);
  }
}

// Never destroyed: a handler may still run while the main thread is inside exit().
WorkerEnding& ending() {
  static auto* ending =
      new WorkerEnding({removeWorkingDirectory, [](int status) { _exit(status); }}, kWriteGrace);
  return *ending;
}

// The other side has the ending and is ending the process; this thread has nothing left to do.
[[noreturn]] void waitForTheEnd() {
  for (;;) pause();
}

[[noreturn]] void removeDirectoryAndExit(const std::string& workingDirectory, int status) {
  ending().removeDirectoryAndEnd(workingDirectory, status);
  waitForTheEnd();
}

bool writeOutputFile(const std::string& path, std::string_view bytes) {
  return ending().write([&] {
    return platform::writeFileAtomically(path, bytes, nullptr) && chmod(path.c_str(), 0600) == 0;
  });
}

}  // namespace

bool isAcceptedWorkingDirectory(const std::string& path) {
  if (!path.starts_with('/')) return false;
  std::string temporary = platform::standardizePath(platform::userTemporaryDirectory());
  if (platform::deletingLastPathComponent(path) != temporary) return false;
  std::string name = platform::lastPathComponent(path);
  if (!name.starts_with(kWorkingDirectoryPrefix)) return false;
  if (!platform::isUuidText(std::string_view(name).substr(kWorkingDirectoryPrefix.size()))) {
    return false;
  }
  struct stat followed;
  if (stat(path.c_str(), &followed) != 0 || !S_ISDIR(followed.st_mode)) return false;
  struct stat own;
  if (lstat(path.c_str(), &own) != 0 || S_ISLNK(own.st_mode)) return false;
  if (own.st_uid != getuid()) return false;
  return (own.st_mode & 0777) == 0700;
}

void installSupervisor(const std::string& workingDirectory) {
  gParentSource = platform::createReadSource(STDIN_FILENO).release();
  if (gParentSource == nullptr) removeDirectoryAndExit(workingDirectory, kExitSystemFailure);
  gParentSource->setEventHandler([path = workingDirectory] {
    char byte;
    ssize_t got = read(STDIN_FILENO, &byte, 1);
    if (got > 0 || (got < 0 && (errno == EINTR || errno == EAGAIN))) return;
    removeDirectoryAndExit(path, kExitHostGone);
  });
  gParentSource->resume();

  gDeadlineSource = platform::createTimerSource().release();
  if (gDeadlineSource == nullptr) removeDirectoryAndExit(workingDirectory, kExitSystemFailure);
  armDeadline();
  gDeadlineSource->setEventHandler(
      [path = workingDirectory] { removeDirectoryAndExit(path, kExitDeadline); });
  gDeadlineSource->resume();
}

int runWorker(const std::string& workingDirectory, const platform::PlatformServices& platform) {
  std::optional<boost::json::value> request;
  if (std::optional<std::string> data = platform::readFile(
          workingDirectory + "/" + std::string(kRequestFile), kRequestFileLimit)) {
    request = platform::readJson(*data);
  }
  std::optional<platform::ByteBuffer> text;
  int result = preparePlainText(request ? &*request : nullptr, text, platform);
  if (result != kExitSuccess) return result;

  boost::json::object response;
  if (text) {
    if (!writeOutputFile(workingDirectory + "/" + std::string(kTextPayloadFile), text->view())) {
      return kExitOutputFailure;
    }
    response["textPayload"] = {{"destination", {{"terminal", boost::json::object()}}},
                               {"filename", kTextPayloadFile}};
    response["ownedTemporaryImageNames"] = boost::json::array();
  } else {
    response["ownedTemporaryImageNames"] = boost::json::array();
    response["result"] = {{"terminal", {{"_0", {{"reject", boost::json::object()}}}}}};
  }
  if (!writeOutputFile(workingDirectory + "/" + std::string(kResponseFile),
                       platform::writeJson(response))) {
    removeDirectoryAndExit(workingDirectory, kExitOutputFailure);
  }
  return kExitSuccess;
}

int runWorkerMode(const std::vector<std::string>& arguments,
                  const platform::PlatformServices& platform) {
  std::optional<std::string> argument = workingDirectoryArgument(arguments);
  if (!argument) return kExitUsage;
  std::string path = platform::standardizePath(*argument);
  if (path.empty() || !isAcceptedWorkingDirectory(path)) return kExitUsage;
  openedWorkingDirectory() = platform::openDirectory(path);
  installSupervisor(path);
  int status;
  // Memory that runs out ends the job like any failure to hand the text on, and that status too
  // is reported only when no handler is ending the worker.
  try {
    status = runWorker(path, platform);
  } catch (const std::bad_alloc&) {
    status = kExitOutputFailure;
  }
  if (!ending().claim()) waitForTheEnd();
  return status;
}

}  // namespace paste
