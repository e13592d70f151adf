// The time limit that each command's child runs race, seen through the run-deadline probe while
// the commands go through the program's own entry point (the executor with its default handlers).
// The probe stands in for the clock: it records every run's limit and, for a host tool that never
// ends, lets the limit pass at once.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "run_awaitable.h"
#include "server/commands/command_executor.h"
#include "server/git/run_deadline.h"
#include "support/git_repository.h"
#include "support/temp_directory.h"
#include "test_diff_root.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;
using Duration = std::chrono::steady_clock::duration;

constexpr const char* kToken = "limits-token-0123456789";
constexpr const char* kGroup = "grp";

struct RecordedRun {
  std::string program;
  std::vector<std::string> args;
  Duration limit;
};

// Installs a probe for its lifetime that records every run; the deadline of a run of
// `expired_program` passes at once, every other run keeps its real limit.
class RunDeadlineRecorder {
 public:
  explicit RunDeadlineRecorder(std::string expired_program) {
    set_run_deadline_probe([this, expired = std::move(expired_program)](
                               const ChildCommand& command, Duration limit) -> Duration {
      runs.push_back({command.program, command.args, limit});
      return command.program == expired ? Duration::zero() : limit;
    });
  }
  ~RunDeadlineRecorder() { set_run_deadline_probe(nullptr); }
  RunDeadlineRecorder(const RunDeadlineRecorder&) = delete;
  RunDeadlineRecorder& operator=(const RunDeadlineRecorder&) = delete;

  std::vector<RecordedRun> runs;
};

class ChildRunLimitsTest : public testing::Test {
 protected:
  void SetUp() override {
    repo_.write("a.txt", "one\n");
    repo_.commit_all("first");
    // A host tool that never ends on its own.
    tool_.write("tool", "#!/bin/sh\nexec sleep 60\n");
    ::chmod(tool_.path("tool").c_str(), 0755);
    context_.config =
        std::make_shared<const SidecarConfig>(SidecarConfig{dir_.path(), tool_.path("tool")});
    context_.diff_root = open_test_diff_root(dir_.path());
    dir_.write(std::string(".branch-session-") + kGroup + ".json",
               std::string(R"({"token":")") + kToken + R"(","groupID":")" + kGroup +
                   R"(","allowedRepoRoots":[")" + repo_.path() + R"("]})");
    dir_.write(std::string(".manifest-") + kToken + ".json",
               *serialize_manifest_pretty(
                   Manifest{kToken, {{"/viewer/index.html", "", "text/html", std::nullopt}}}));
  }

  DiffResponse answer(DiffCommand command) {
    return test::run_awaitable(handle_command(DiffRequest{"r", 1, std::move(command)}, &context_));
  }

  test::TempDirectory dir_;
  test::TempDirectory tool_;
  test::GitRepository repo_;
  RequestContext context_;
};

TEST_F(ChildRunLimitsTest, HostToolRunsRaceTheirCommandsLimit) {
  struct Case {
    DiffCommand command;
    const char* subcommand;  // the tool's first argument
    Duration limit;
    const char* code;  // the answer once the limit has passed
  };
  const Case kCases[] = {
      {BranchListRequest{repo_.path(), kToken, std::nullopt}, "__diff-viewer-refs", 30s,
       "branchListFailed"},
      {BranchChangeRequest{kGroup, repo_.path(), "main", kToken}, "__diff-viewer-branch", 120s,
       "branchChangeFailed"},
      // The suggested base of a branch source that names none.
      {OpenSessionRequest{BranchSource{repo_.path(), std::nullopt}, kToken, std::nullopt},
       "__diff-viewer-refs", 60s, "sessionOpenFailed"},
  };
  for (const Case& c : kCases) {
    RunDeadlineRecorder recorder(tool_.path("tool"));
    DiffResponse response = answer(c.command);
    ASSERT_EQ(recorder.runs.size(), 1u) << c.subcommand;
    EXPECT_EQ(recorder.runs[0].program, tool_.path("tool"));
    EXPECT_EQ(recorder.runs[0].args.front(), c.subcommand);
    EXPECT_EQ(recorder.runs[0].limit, c.limit) << c.subcommand;
    ASSERT_TRUE(response.error) << c.subcommand;
    EXPECT_EQ(response.error->code, c.code);
    EXPECT_EQ(context_.permits->available(), kRequestPermits);
  }
}

TEST_F(ChildRunLimitsTest, EveryGitRunOfASessionOpenRacesSixtySeconds) {
  repo_.write("a.txt", "one\ntwo\n");
  repo_.write("untracked.txt", "new\n");
  RunDeadlineRecorder recorder(tool_.path("tool"));
  DiffResponse response =
      answer(OpenSessionRequest{UnstagedSource{repo_.path()}, kToken, std::nullopt});
  ASSERT_TRUE(response.result);

  auto ran = [&](const std::vector<std::string>& tail) {
    return std::any_of(recorder.runs.begin(), recorder.runs.end(), [&](const RecordedRun& run) {
      return run.args.size() >= tail.size() &&
             std::equal(tail.rbegin(), tail.rend(), run.args.rbegin());
    });
  };
  // The main diff and the diff of the untracked file are among the runs.
  EXPECT_TRUE(ran({"diff", "--no-ext-diff", "--no-color", "--binary", "--"}));
  EXPECT_TRUE(ran({"--no-index", "--", "/dev/null", "untracked.txt"}));
  for (const RecordedRun& run : recorder.runs) {
    EXPECT_EQ(run.program, "/usr/bin/git");
    EXPECT_EQ(run.limit, 60s) << testing::PrintToString(run.args);
  }
}

}  // namespace
}  // namespace vorn
