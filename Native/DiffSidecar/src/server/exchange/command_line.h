// The command line of `vorn-diff-sidecar`.
//
//   vorn-diff-sidecar rpc --root <diff root> --vorn <host tool> [--process-group-ready]
//   vorn-diff-sidecar handshake
//
// `parse_command_line` takes the arguments after the program name and gives the mode, or the
// failure message that the program prints after "vorn-diff-sidecar: ". Options may come in any
// order; an option takes the next argument as its value whatever it is, and an option at the end
// unsets its value. A later option replaces an earlier one.
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "platform/result.h"
#include "server/commands/sidecar_config.h"

namespace vorn {

inline constexpr const char* kUsage = "usage: vorn-diff-sidecar <rpc|handshake>";

struct HandshakeMode {};

struct RpcMode {
  SidecarConfig config;
  bool process_group_ready = false;
};

using CommandLine = std::variant<HandshakeMode, RpcMode>;

Result<CommandLine> parse_command_line(const std::vector<std::string>& arguments);

}  // namespace vorn
