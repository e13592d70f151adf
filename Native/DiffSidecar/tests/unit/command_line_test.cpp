// The command line: every usage and "unexpected argument" case, the order in which failures are
// reported, and how option values are taken.
#include "server/exchange/command_line.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace vorn {
namespace {

struct FailureCase {
  std::vector<std::string> arguments;
  const char* message;
};

TEST(ParseCommandLine, Failures) {
  const FailureCase kCases[] = {
      {{}, "usage: vorn-diff-sidecar <rpc|handshake>"},
      {{"RPC"}, "usage: vorn-diff-sidecar <rpc|handshake>"},  // case matters
      {{"serve"}, "usage: vorn-diff-sidecar <rpc|handshake>"},
      {{""}, "usage: vorn-diff-sidecar <rpc|handshake>"},
      {{"handshake", "--root"}, "unexpected argument: --root"},
      {{"handshake", ""}, "unexpected argument: "},
      {{"rpc"}, "rpc requires --root"},
      {{"rpc", "--vorn", "/t"}, "rpc requires --root"},
      // A trailing option without a value unsets the value given before.
      {{"rpc", "--root", "/a", "--vorn", "/t", "--root"}, "rpc requires --root"},
      {{"rpc", "--root", "/a", "--vorn", "/t", "--vorn"}, "rpc requires --vorn"},
      {{"rpc", "--root", "/a"}, "rpc requires --vorn"},
      // "--vorn" is taken as the root, so "/t" is left over.
      {{"rpc", "--root", "--vorn", "/t"}, "unexpected argument: /t"},
      // An unknown option fails before the missing root is noticed.
      {{"rpc", "--verbose"}, "unexpected argument: --verbose"},
      {{"rpc", "--root=/a", "--vorn", "/t"}, "unexpected argument: --root=/a"},
      {{"rpc", "--root", "/a", "--vorn", "/t", ""}, "unexpected argument: "},
      {{"rpc", "--root", "/a", "rpc", "--vorn", "/t"}, "unexpected argument: rpc"},
      // The first unexpected argument is the one reported.
      {{"rpc", "-x", "-y"}, "unexpected argument: -x"},
  };
  for (const FailureCase& test : kCases) {
    Result<CommandLine> parsed = parse_command_line(test.arguments);
    ASSERT_FALSE(parsed) << testing::PrintToString(test.arguments);
    EXPECT_EQ(parsed.error(), test.message) << testing::PrintToString(test.arguments);
  }
}

TEST(ParseCommandLine, Handshake) {
  Result<CommandLine> parsed = parse_command_line({"handshake"});
  ASSERT_TRUE(parsed);
  EXPECT_TRUE(std::holds_alternative<HandshakeMode>(*parsed));
}

struct RpcCase {
  std::vector<std::string> arguments;
  const char* root;
  const char* vorn;
  bool process_group_ready;
};

TEST(ParseCommandLine, Rpc) {
  const RpcCase kCases[] = {
      {{"rpc", "--root", "/a", "--vorn", "/t"}, "/a", "/t", false},
      {{"rpc", "--vorn", "/t", "--root", "/a"}, "/a", "/t", false},
      // Values are kept exactly as written, relative or starting with "--".
      {{"rpc", "--root", "rel/../dir/", "--vorn", "--x"}, "rel/../dir/", "--x", false},
      // A later option replaces an earlier one; the flag may repeat.
      {{"rpc", "--process-group-ready", "--root", "/a", "--root", "/b", "--vorn", "/t",
        "--process-group-ready"},
       "/b",
       "/t",
       true},
      {{"rpc", "--root", "", "--vorn", ""}, "", "", false},
  };
  for (const RpcCase& test : kCases) {
    Result<CommandLine> parsed = parse_command_line(test.arguments);
    ASSERT_TRUE(parsed) << parsed.error();
    const auto* rpc = std::get_if<RpcMode>(&*parsed);
    ASSERT_NE(rpc, nullptr);
    EXPECT_EQ(rpc->config.root, test.root);
    EXPECT_EQ(rpc->config.vorn, test.vorn);
    EXPECT_EQ(rpc->process_group_ready, test.process_group_ready);
  }
}

}  // namespace
}  // namespace vorn
