// The long-lived server the host keeps for its pastes. It never prints anything but the wire bytes.
#include "server.h"

#include <unistd.h>

#include "exit_status.h"
#include "global_sources.h"
#include "request_line.h"

namespace paste {

int runServer(const platform::PlatformServices& platform) {
  pid_t parent = getppid();
  if (parent == 1) return kExitHostGone;

  gParentSource = platform::createProcessExitSource(parent).release();
  gDeadlineSource = platform::createTimerSource().release();
  if (gParentSource == nullptr || gDeadlineSource == nullptr) return kExitSystemFailure;
  gParentSource->setEventHandler([] { _exit(kExitHostGone); });
  gDeadlineSource->setEventHandler([] { _exit(kExitDeadline); });
  armDeadline();
  gParentSource->resume();
  gDeadlineSource->resume();
  if (getppid() != parent) return kExitHostGone;

  // Reaching the pasteboards once here, under the start-up deadline, keeps that first contact out
  // of the first request.
  if (auto general = platform.pasteboards.pasteboardWithName(platform::kGeneralPasteboardName)) {
    (void)general->changeCount();
  }
  disarmDeadline();

  if (!writeAll(STDOUT_FILENO, "R")) return kExitOutputFailure;

  RequestLineReader reader(
      [](char* buffer, std::size_t capacity) { return read(STDIN_FILENO, buffer, capacity); });
  for (;;) {
    if (!reader.readFirstByte()) return kExitHostGone;
    armDeadline();
    std::optional<std::string_view> line = reader.readRestOfLine();
    if (!line) return kExitMalformedRequest;
    std::optional<platform::ByteBuffer> text;
    int result = answerRequestLine(*line, text, platform);
    if (result != kExitSuccess && result != kExitDeclined) return result;
    if (!writeReply(STDOUT_FILENO, result, text ? &*text : nullptr)) return kExitOutputFailure;
    disarmDeadline();
  }
}

}  // namespace paste
