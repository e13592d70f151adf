// Parsing the command line. Failures come in a fixed order: usage, the first unexpected
// argument, a missing root, a missing host tool.
#include "server/exchange/command_line.h"

#include <optional>

namespace vorn {
namespace {

Result<CommandLine> unexpected_argument(const std::string& argument) {
  return failure("unexpected argument: " + argument);
}

}  // namespace

Result<CommandLine> parse_command_line(const std::vector<std::string>& arguments) {
  if (arguments.empty()) return failure(kUsage);
  const std::string& mode = arguments[0];
  if (mode == "handshake") {
    if (arguments.size() > 1) return unexpected_argument(arguments[1]);
    return HandshakeMode{};
  }
  if (mode != "rpc") return failure(kUsage);

  std::optional<std::string> root;
  std::optional<std::string> vorn;
  bool process_group_ready = false;
  for (std::size_t i = 1; i < arguments.size(); ++i) {
    const std::string& argument = arguments[i];
    if (argument == "--root" || argument == "--vorn") {
      std::optional<std::string>& value = argument == "--root" ? root : vorn;
      // An option without a following argument unsets its value.
      value = i + 1 < arguments.size() ? std::optional(arguments[++i]) : std::nullopt;
    } else if (argument == "--process-group-ready") {
      process_group_ready = true;
    } else {
      return unexpected_argument(argument);
    }
  }
  if (!root) return failure("rpc requires --root");
  if (!vorn) return failure("rpc requires --vorn");
  return RpcMode{SidecarConfig{std::move(*root), std::move(*vorn)}, process_group_ready};
}

}  // namespace vorn
