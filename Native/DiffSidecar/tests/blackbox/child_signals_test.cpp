// The signal state that children of the built program start with: every signal at its default
// action and none blocked, whatever the sidecar itself ignores or blocks. Linux only: the host
// tool reads its own /proc status.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <regex>
#include <string>

#include "sidecar_process.h"

namespace vorn::blackbox {
namespace {

constexpr const char* kToken = "blackbox-token-0123456789";

TEST(ChildSignals, HostToolStartsWithNoSignalIgnoredOrBlocked) {
  test::TempDirectory root;
  test::TempDirectory work;
  const std::string repo = work.path("repo");
  std::filesystem::create_directory(repo);
  {
    std::ofstream session(root.path(".branch-session-grp-1.json"));
    session << R"({"token":")" << kToken << R"(","groupID":"grp-1","allowedRepoRoots":[")" << repo
            << R"("]})";
  }
  // The tool answers one group whose id is its SigIgn mask and whose label its SigBlk mask.
  const std::string tool = work.path("tool");
  {
    std::ofstream script(tool);
    script << "#!/bin/sh\n"
              "ignored=$(sed -n 's/^SigIgn:\\t//p' /proc/$$/status)\n"
              "blocked=$(sed -n 's/^SigBlk:\\t//p' /proc/$$/status)\n"
              "printf '{\"groups\":[{\"id\":\"%s\",\"label\":\"%s\",\"rows\":[]}]}\\n' "
              "\"$ignored\" \"$blocked\"\n";
  }
  ::chmod(tool.c_str(), 0755);

  ProcessOutcome outcome =
      run_sidecar({"rpc", "--root", root.path(), "--vorn", tool},
                  R"({"id":"s","version":1,"method":"branchList","params":{"repoRoot":")" + repo +
                      R"(","capabilityToken":")" + kToken + R"("}})");

  std::smatch masks;
  ASSERT_TRUE(std::regex_search(
      outcome.out, masks, std::regex(R"re("id":"([0-9a-f]{16})","label":"([0-9a-f]{16})")re")))
      << outcome.out;
  // Signals 32 and 33 belong to the C library, which refuses to change them; the test's own
  // posix_spawn hands them to the sidecar ignored.
  constexpr unsigned long long kLibraryOwned = 3ULL << 31;
  EXPECT_EQ(std::stoull(masks[1], nullptr, 16) & ~kLibraryOwned, 0u) << "SigIgn " << masks[1];
  EXPECT_EQ(std::stoull(masks[2], nullptr, 16), 0u) << "SigBlk " << masks[2];
  EXPECT_EQ(outcome.exit_status, 0);
}

}  // namespace
}  // namespace vorn::blackbox
