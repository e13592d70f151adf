// The command line: every argument as UTF-8 text, and the mode and working directory it selects.
//
//   --vorn-plain-text-paste-server                          server mode; wins over everything
//   --vorn-plain-text-paste-worker                          worker mode
//   --vorn-paste-preparation-working-directory <path>       the worker's directory (first one)
//
// Options are whole arguments and may stand anywhere, argument 0 included; others are ignored.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace paste {

inline constexpr std::string_view kServerOption = "--vorn-plain-text-paste-server";
inline constexpr std::string_view kWorkerOption = "--vorn-plain-text-paste-worker";
inline constexpr std::string_view kWorkingDirectoryOption =
    "--vorn-paste-preparation-working-directory";

enum class Mode { kNone, kServer, kWorker };

// argv[0] to argv[argc - 1]; an argument that is not valid UTF-8 becomes the empty string.
std::vector<std::string> argumentList(int argc, const char* const* argv);

Mode selectMode(const std::vector<std::string>& arguments);

// The argument after the first working-directory option; nothing when the option is missing or
// last.
std::optional<std::string> workingDirectoryArgument(const std::vector<std::string>& arguments);

}  // namespace paste
