// Argument handling of both modes, kept apart from them so that it can be tested as a table.
#include "arguments.h"

#include <algorithm>

#include "platform/pasteboard_string.h"

namespace paste {

// A null entry counts as empty. Invalid UTF-8 becomes empty rather than being dropped, so every
// argument keeps its position.
std::vector<std::string> argumentList(int argc, const char* const* argv) {
  std::vector<std::string> arguments;
  for (int i = 0; i < argc; ++i) {
    std::string_view argument = argv[i] ? argv[i] : "";
    arguments.emplace_back(platform::isValidUtf8(argument) ? argument : std::string_view());
  }
  return arguments;
}

Mode selectMode(const std::vector<std::string>& arguments) {
  auto has = [&](std::string_view option) {
    return std::find(arguments.begin(), arguments.end(), option) != arguments.end();
  };
  // The server option is tested first, so it wins whenever both options appear, whatever their
  // order.
  if (has(kServerOption)) return Mode::kServer;
  if (has(kWorkerOption)) return Mode::kWorker;
  return Mode::kNone;
}

std::optional<std::string> workingDirectoryArgument(const std::vector<std::string>& arguments) {
  auto option = std::find(arguments.begin(), arguments.end(), kWorkingDirectoryOption);
  // find gives the first occurrence. The following argument is taken as it stands, even if it is
  // itself an option.
  if (option == arguments.end() || option + 1 == arguments.end()) return std::nullopt;
  return *(option + 1);
}

}  // namespace paste
