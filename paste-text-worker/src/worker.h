// Worker mode: one request from a private working directory that the host created.
//
//   runWorkerMode(arguments)  checks the directory (64 when refused, nothing touched), then
//   installSupervisor(path)   watches standard input and arms the 10-second deadline, then
//   runWorker(path)           reads "request.json", decides, writes "text-payload.txt" (with text)
//                             and "response.json", both atomically with mode 0600, and gives 0.
//
// Who removes the directory: the standard-input handler when input ends or fails (125), the
// deadline handler (124), a source that cannot be created (71) and a response that cannot be
// written (74), each with _exit; every other ending leaves it to the host. Only one ending happens:
// once the main thread has claimed its status, no handler touches the directory, and once a
// handler has claimed the ending, the main thread writes nothing more and reports nothing
// (worker_ending.h).
#pragma once

#include <string>
#include <vector>

#include "platform/platform.h"

namespace paste {

inline constexpr std::string_view kWorkingDirectoryPrefix = "vorn-paste-preparation-";
inline constexpr std::string_view kRequestFile = "request.json";
inline constexpr std::string_view kTextPayloadFile = "text-payload.txt";
inline constexpr std::string_view kResponseFile = "response.json";
// A "request.json" larger than this is unreadable: a request is a few hundred bytes, and the
// limit keeps the parsed document small whatever the file holds.
inline constexpr std::size_t kRequestFileLimit = 1 << 20;

int runWorkerMode(const std::vector<std::string>& arguments,
                  const platform::PlatformServices& platform);

// Whether the standardized path names an acceptable working directory: directly in the user's
// temporary directory, named with the prefix and a UUID, a real directory (no symbolic link) of the
// real user with permissions exactly 0700.
bool isAcceptedWorkingDirectory(const std::string& standardizedPath);

void installSupervisor(const std::string& workingDirectory);

int runWorker(const std::string& workingDirectory, const platform::PlatformServices& platform);

}  // namespace paste
