// A neighbour at the session's temporary patch while an open is under way, through the real
// program: a hard link or a symbolic link to a file outside the root put in place of the
// temporary, and SIGTERM at the moment the temporary is created. The sidecar writes the patch only
// through the file it created and publishes nothing but that file, so every race ends in the
// failure of the open, with the outside file unchanged and nothing of the session left behind.
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <optional>
#include <string>
#include <vector>

#include "hostile_root_fixture.h"

namespace vorn::blackbox {
namespace {

constexpr const char* kOutsideText = "outside, never to be written\n";

// The racer helper (support/patch_racer.c) watching `root`, started and ready to act.
class Racer {
 public:
  Racer(const std::string& root, const std::string& action, const std::string& argument) {
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, out_.write_end, STDOUT_FILENO);
    std::vector<std::string> words = {VORN_PATCH_RACER_PATH, root, action, argument};
    std::vector<char*> argv;
    for (std::string& word : words) argv.push_back(word.data());
    argv.push_back(nullptr);
    if (posix_spawn(&pid_, argv[0], &actions, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&actions);
    out_.close_write_end();
    EXPECT_EQ(read_line(), "ready");
  }
  ~Racer() {
    if (pid_ <= 0) return;
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
  }
  Racer(const Racer&) = delete;
  Racer& operator=(const Racer&) = delete;

  // "done" once the racer has acted.
  std::string read_line() {
    std::string line;
    char c;
    while (read(out_.read_end, &c, 1) == 1 && c != '\n') line.push_back(c);
    return line;
  }

 private:
  TestPipe out_;
  pid_t pid_ = -1;
};

enum class Neighbour {
  kToolHardLink,     // the host tool, during the suggested-base run
  kRacerHardLink,    // at the creation of the temporary patch
  kRacerSymlink,     // once the temporary patch has been written to
  kSigtermAtCreate,  // SIGTERM to the sidecar at the creation of the temporary patch
};

struct Race {
  const char* what;
  Neighbour neighbour;
};

const Race kRaces[] = {
    {"host tool links the temporary to an outside file", Neighbour::kToolHardLink},
    {"neighbour links the temporary to an outside file", Neighbour::kRacerHardLink},
    {"neighbour renames a symbolic link over the written temporary", Neighbour::kRacerSymlink},
    {"SIGTERM when the temporary is created", Neighbour::kSigtermAtCreate},
};

class HeldPatchTest : public HostileRootTest {
 protected:
  // A branch source without a base, so that the host tool runs while the temporary exists; its
  // run first puts a hard link to `outside` in place of the temporary.
  std::string linking_tool(const test::TempDirectory& dir, const std::string& outside) const {
    tools_.write("linking-tool.sh",
                 "#!/bin/sh\n"
                 "for temp in '" +
                     dir.path() +
                     "'/.diff-session-*.patch.tmp; do\n"
                     "  ln '" +
                     outside + "' '" + dir.path(".tool-link") +
                     "' &&\n"
                     "    mv -f '" +
                     dir.path(".tool-link") +
                     "' \"$temp\"\n"
                     "done\n"
                     "cat '" +
                     tools_.path("refs.json") + "'\n");
    std::string tool = tools_.path("linking-tool.sh");
    ::chmod(tool.c_str(), 0755);
    return tool;
  }

  std::string open_branch_without_base() const {
    return R"({"id":"o","version":1,"method":"sessionOpen","params":{"source":{"kind":"branch",)"
           R"("repoRoot":)" +
           json_text(repo_.path()) + R"(},"capabilityToken":")" + kToken + R"(","sessionId":")" +
           kId + "\"}}";
  }

  ProcessOutcome run(const test::TempDirectory& dir, const std::string& outside,
                     Neighbour neighbour) {
    const bool by_tool = neighbour == Neighbour::kToolHardLink;
    SidecarProcess sidecar(
        {"rpc", "--root", dir.path(), "--vorn", by_tool ? linking_tool(dir, outside) : tool_});
    std::optional<Racer> racer;
    if (neighbour == Neighbour::kRacerHardLink) racer.emplace(dir.path(), "hardlink", outside);
    if (neighbour == Neighbour::kRacerSymlink) racer.emplace(dir.path(), "symlink", outside);
    if (neighbour == Neighbour::kSigtermAtCreate) {
      racer.emplace(dir.path(), "sigterm", std::to_string(sidecar.pid()));
    }
    sidecar.write_stdin(by_tool ? open_branch_without_base() : open_staged(repo_.path(), kId));
    sidecar.close_stdin();
    ProcessOutcome outcome = sidecar.wait_within(kHangBound);
    EXPECT_FALSE(outcome.killed_at_bound) << "the sidecar hung";
    if (racer) {
      EXPECT_EQ(racer->read_line(), "done") << "the racer never acted";
    }
    return outcome;
  }
};

TEST_F(HeldPatchTest, ARaceAtTheTemporaryPatchFailsTheOpenAndLeavesNothing) {
  for (const Race& race : kRaces) {
    SCOPED_TRACE(race.what);
    test::TempDirectory dir;
    lay_out(dir);
    const std::string manifest_before = dir.read(manifest_name());
    outside_.write("target.txt", kOutsideText);
    const std::string outside = outside_.path("target.txt");

    ProcessOutcome outcome = run(dir, outside, race.neighbour);

    if (race.neighbour == Neighbour::kSigtermAtCreate) {
      EXPECT_EQ(outcome.out, "");
      EXPECT_EQ(outcome.err, "vorn-diff-sidecar: RPC request was cancelled\n");
      EXPECT_EQ(outcome.exit_status, 1);
    } else {
      EXPECT_EQ(answer_of(outcome.out), "sessionOpenFailed");
      EXPECT_EQ(outcome.exit_status, 0) << outcome.err;
    }
    EXPECT_EQ(outside_.read("target.txt"), kOutsideText);
    struct stat status {};
    ASSERT_EQ(::lstat(outside.c_str(), &status), 0);
    EXPECT_EQ(status.st_nlink, 1u) << "a link to the outside file stayed behind";
    for (const std::string& name : {temp_name(kId), final_name(kId), owner_name(kId),
                                    std::string(".racer-link"), std::string(".tool-link")}) {
      EXPECT_FALSE(dir.exists(name)) << name;
    }
    EXPECT_EQ(dir.read(".diff-session-temp-index").find(kId), std::string::npos);
    EXPECT_EQ(dir.read(manifest_name()), manifest_before);
  }
}

}  // namespace
}  // namespace vorn::blackbox
