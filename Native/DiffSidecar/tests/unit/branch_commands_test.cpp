// Branch commands against a fake host tool: the exact command lines, authorization before the
// tool runs, the tool's exit status and time limit, and the checks on the URL it prints.
#include "server/commands/branch_commands.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "manifest/manifest.h"
#include "run_awaitable.h"
#include "support/temp_directory.h"
#include "test_diff_root.h"

namespace vorn {
namespace {

using namespace std::chrono_literals;

// The refusal tests expect a shorter token, this token with an underscore for its first hyphen,
// and this token in capitals inside a URL all to fail, so the exact characters here matter.
constexpr const char* kToken = "branch-token-0123456789";
constexpr const char* kGroup = "grp-1";
// The "extra" key is one the row type does not name, yet listing succeeds with it.
// ListFailsOnTheToolsOutcome shows that only a trailing newline may follow the JSON, not another
// line.
constexpr const char* kBranchListOutput =
    R"({"groups":[{"id":"suggested","label":"Suggested","rows":[{"ref":"main","label":"main",)"
    R"("current":true,"extra":1}]}]})"
    "\n";

// A host tool written as a shell script. It records its arguments (NUL-terminated, so that empty
// ones show) and its process id, prints the canned output and exits with the canned status; with
// `hang` it turns into a process that never ends.
class FakeTool {
 public:
  FakeTool() {
    // The script reads its output, status and hang switch from files on every run, so a test can
    // change them between runs. `exec sleep` keeps the shell's process id, so the recorded pid is
    // the process that hangs.
    std::string script =
        "#!/bin/sh\n"
        "dir='" +
        dir_.path() +
        "'\n"
        "printf '%s\\0' \"$@\" > \"$dir/argv\"\n"
        "echo $$ > \"$dir/pid\"\n"
        "if [ -e \"$dir/hang\" ]; then exec sleep 1000; fi\n"
        "cat \"$dir/stdout\"\n"
        "echo 'noise on standard error' >&2\n"
        "exit $(cat \"$dir/status\")\n";
    dir_.write("tool", script);
    ::chmod(dir_.path("tool").c_str(), 0755);
    // Gives both answer files a value before any run, so an unanswered run prints nothing and
    // exits 0 instead of failing on a missing file.
    answer("", 0);
  }

  std::string path() const { return dir_.path("tool"); }
  // Overwrites both files; the new output and status apply from the next run on.
  void answer(const std::string& output, int status) {
    dir_.write("stdout", output);
    dir_.write("status", std::to_string(status));
  }
  // Only the file's presence counts and nothing removes it, so every later run in the same test
  // hangs as well.
  void hang() { dir_.write("hang", ""); }

  bool ran() const { return dir_.exists("argv"); }
  // Clears the record of the last run, so ran() reports only runs that happen after this call.
  void forget_run() { std::filesystem::remove(dir_.path("argv")); }
  // Splits the NUL-terminated record; for example "a\0\0b\0" gives "a", "" and "b", so an empty
  // argument stays visible.
  std::vector<std::string> argv() const {
    std::vector<std::string> args;
    std::string recorded = dir_.read("argv");
    for (std::size_t start = 0; start < recorded.size();) {
      std::size_t end = recorded.find('\0', start);
      args.push_back(recorded.substr(start, end - start));
      start = end + 1;
    }
    return args;
  }
  // std::stol skips the newline that echo wrote after the number.
  pid_t pid() const { return static_cast<pid_t>(std::stol(dir_.read("pid"))); }

 private:
  test::TempDirectory dir_;
};

// Waits until process `pid` has ended (a zombie counts), at most `limit`.
bool process_ends_within(pid_t pid, std::chrono::milliseconds limit) {
  // ESRCH means the process is already gone and reaped, so it counts as ended. A pidfd becomes
  // readable when its process exits, so a zombie counts too, and poll returns 1 then and 0 on
  // timeout.
  int pidfd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (pidfd < 0) return errno == ESRCH;
  pollfd watch{pidfd, POLLIN, 0};
  bool ended = ::poll(&watch, 1, static_cast<int>(limit.count())) == 1;
  ::close(pidfd);
  return ended;
}

class BranchCommandsTest : public testing::Test {
 protected:
  // The repository lives in its own temporary directory, apart from the diff root. The manifest
  // lists only /viewer/index.html, which is the one viewer path ChangeChecksTheUrl accepts.
  BranchCommandsTest() {
    std::filesystem::create_directory(repo_dir_.path("repo"));
    repo_ = repo_dir_.path("repo");
    context_.config =
        std::make_shared<const SidecarConfig>(SidecarConfig{dir_.path(), tool_.path()});
    context_.diff_root = open_test_diff_root(dir_.path());
    grant(kGroup, kToken, kGroup, {repo_});
    dir_.write(std::string(".manifest-") + kToken + ".json",
               *serialize_manifest_pretty(
                   Manifest{kToken, {{"/viewer/index.html", "", "text/html", std::nullopt}}}));
  }

  // The file name takes `file_group` while the JSON holds `group_id`, so a test can make the two
  // differ. Roots {"a","b"} become "a","b" inside the brackets.
  void grant(const std::string& file_group, const std::string& token, const std::string& group_id,
             const std::vector<std::string>& roots) {
    std::string list;
    for (const std::string& root : roots) list += (list.empty() ? "\"" : ",\"") + root + "\"";
    dir_.write(".branch-session-" + file_group + ".json",
               R"({"token":")" + token + R"(","groupID":")" + group_id +
                   R"(","allowedRepoRoots":[)" + list + "]}");
  }

  // Each call runs the command to completion with the given time limit; the defaults are 30s for
  // listing and 120s for a change.
  Result<BranchListResult> list(BranchListRequest request,
                                std::chrono::steady_clock::duration limit = 30s) {
    return test::run_awaitable(list_branches(std::move(request), context_, limit));
  }
  Result<NavigationResult> change(BranchChangeRequest request,
                                  std::chrono::steady_clock::duration limit = 120s) {
    return test::run_awaitable(change_diff_base(std::move(request), context_, limit));
  }
  // Fields in order: group, repository root, base, token.
  BranchChangeRequest change_request(const std::string& group = kGroup) const {
    return {group, repo_, "origin/main", kToken};
  }
  // The token follows the scheme's "//" directly and the path follows the token.
  std::string viewer(const std::string& path) const {
    return std::string("vorn-diff-viewer://") + kToken + path;
  }

  test::TempDirectory dir_;
  test::TempDirectory repo_dir_;
  FakeTool tool_;
  std::string repo_;
  RequestContext context_;
};

TEST_F(BranchCommandsTest, ListPassesTheArgumentsExactly) {
  struct Case {
    std::optional<std::string> selected_base;
    std::vector<std::string> extra;  // what follows the token
  };
  // Absent means no --base at all; an empty base still yields "--base" and an empty argument.
  const Case kCases[] = {
      {std::nullopt, {}},
      {"", {"--base", ""}},  // an empty base is still passed
      {"feature/x y", {"--base", "feature/x y"}},
  };
  for (const Case& c : kCases) {
    tool_.answer(kBranchListOutput, 0);
    // The trailing slash reaches the tool unchanged, as the expected argv shows.
    auto listed = list({repo_ + "/", kToken, c.selected_base});
    ASSERT_TRUE(listed) << listed.error();
    std::vector<std::string> expected = {"__diff-viewer-refs", "--repo", repo_ + "/", "--token",
                                         kToken};
    expected.insert(expected.end(), c.extra.begin(), c.extra.end());
    EXPECT_EQ(tool_.argv(), expected);
    ASSERT_EQ(listed->groups.size(), 1u);
    EXPECT_EQ(listed->groups[0].id, "suggested");
    EXPECT_EQ(listed->groups[0].rows[0].current, true);
  }
  // Each run gives its permit back; after all runs the test expects 4 free.
  EXPECT_EQ(context_.permits->available(), 4);
}

TEST_F(BranchCommandsTest, ListRefusedBeforeTheToolRuns) {
  test::TempDirectory elsewhere;
  const BranchListRequest kCases[] = {
      {repo_, "short-token", std::nullopt},
      {repo_, "branch_token-0123456789", std::nullopt},
      {elsewhere.path(), kToken, std::nullopt},    // a root that no grant allows
      {repo_ + "/missing", kToken, std::nullopt},  // a root that does not exist
  };
  for (const BranchListRequest& request : kCases) {
    EXPECT_FALSE(list(request)) << request.capability_token << " " << request.repo_root;
    EXPECT_FALSE(tool_.ran());
  }
}

TEST_F(BranchCommandsTest, ListFailsWithoutAPermit) {
  std::vector<PermitSemaphore::Permit> held;
  while (auto permit = context_.permits->try_acquire()) held.push_back(std::move(*permit));
  tool_.answer(kBranchListOutput, 0);

  EXPECT_FALSE(list({repo_, kToken, std::nullopt}));
  EXPECT_FALSE(tool_.ran());
}

TEST_F(BranchCommandsTest, ListFailsOnTheToolsOutcome) {
  struct Case {
    const char* what;
    std::string output;
    int status;
  };
  // A nonzero status fails even with valid JSON, and so does output that is not a single
  // BranchListResult.
  const Case kCases[] = {
      {"valid JSON but status 1", kBranchListOutput, 1},
      {"not a BranchListResult", R"({"groups":[{"id":"a"}]})", 0},
      {"a log line after the JSON", std::string(kBranchListOutput) + "done\n", 0},
      {"nothing at all", "", 0},
  };
  for (const Case& c : kCases) {
    tool_.answer(c.output, c.status);
    EXPECT_FALSE(list({repo_, kToken, std::nullopt})) << c.what;
    EXPECT_TRUE(tool_.ran()) << c.what;
  }
  EXPECT_EQ(context_.permits->available(), 4);
}

// With a 200ms limit the list call fails, and the hanging process must be gone within 10 seconds
// with its permit back.
TEST_F(BranchCommandsTest, ToolThatNeverEndsIsKilledAtTheLimit) {
  tool_.hang();
  EXPECT_FALSE(list({repo_, kToken, std::nullopt}, 200ms));
  EXPECT_TRUE(process_ends_within(tool_.pid(), 10'000ms));
  EXPECT_EQ(context_.permits->available(), 4);

  // The hang file is still there, so the change hangs too and must be killed the same way.
  EXPECT_FALSE(change(change_request(), 200ms));
  EXPECT_TRUE(process_ends_within(tool_.pid(), 10'000ms));
  EXPECT_EQ(context_.permits->available(), 4);
}

TEST_F(BranchCommandsTest, ChangePassesTheArgumentsAndAnswersTheTrimmedUrl) {
  // Trailing blank and whitespace lines are expected to be trimmed from the answered URL.
  tool_.answer(viewer("/viewer/index.html") + "\n   \n", 0);
  BranchChangeRequest request = change_request();
  // The tool receives "//" as written; only the access check sees the canonical path.
  request.repo_root = repo_ + "//";  // passed as written, canonicalized only for the check

  auto changed = change(request);
  ASSERT_TRUE(changed) << changed.error();
  EXPECT_EQ(changed->url, viewer("/viewer/index.html"));
  EXPECT_EQ(tool_.argv(),
            (std::vector<std::string>{"__diff-viewer-branch", "--group", kGroup, "--repo",
                                      repo_ + "//", "--base", "origin/main", "--token", kToken}));
  EXPECT_EQ(context_.permits->available(), 4);
}

TEST_F(BranchCommandsTest, GroupIdRule) {
  struct Case {
    std::string group_id;
    bool accepted;
  };
  // 64 characters pass and 65 do not; an underscore, a dot and the empty name are refused, and the
  // last name is accepted.
  const Case kCases[] = {
      {std::string(64, 'g'), true},
      {std::string(65, 'g'), false},
      {"grp_1", false},
      {"grp.1", false},
      {"", false},
      {"Zweig-\xC3\xA4-\xD9\xA3", true},  // a non-ASCII letter and an Arabic-Indic digit
  };
  tool_.answer(viewer("/viewer/index.html"), 0);
  for (const Case& c : kCases) {
    // Clears the previous case's run, so ran() shows whether this case reached the tool.
    tool_.forget_run();
    // The file name and its groupID are the same here, so only the group id rule decides the case.
    grant(c.group_id, kToken, c.group_id, {repo_});
    EXPECT_EQ(static_cast<bool>(change(change_request(c.group_id))), c.accepted) << c.group_id;
    EXPECT_EQ(tool_.ran(), c.accepted) << c.group_id;
  }
}

TEST_F(BranchCommandsTest, ChangeRefusedBeforeTheToolRuns) {
  test::TempDirectory elsewhere;
  // The file is found under "case", but its groupID "CASE" differs only in letter case, and the
  // request is still refused.
  grant("case", kToken, "CASE", {repo_});  // the file's groupID differs in letter case
  grant("other-token", "another-token-0123456789", "other-token", {repo_});
  grant("elsewhere", kToken, "elsewhere", {elsewhere.path()});
  struct Case {
    const char* what;
    BranchChangeRequest request;
  };
  // Each case breaks exactly one check, and the tool must not run for any of them.
  const Case kCases[] = {
      {"token syntax", {kGroup, repo_, "main", "bad token"}},
      {"no group file", {"nofile", repo_, "main", kToken}},
      {"groupID in another case", {"case", repo_, "main", kToken}},
      {"group file of another token", {"other-token", repo_, "main", kToken}},
      {"root not allowed", {"elsewhere", repo_, "main", kToken}},
      {"root missing", {kGroup, repo_ + "/missing", "main", kToken}},
  };
  for (const Case& c : kCases) {
    EXPECT_FALSE(change(c.request)) << c.what;
    EXPECT_FALSE(tool_.ran()) << c.what;
  }
}

TEST_F(BranchCommandsTest, ChangeChecksTheUrl) {
  struct Case {
    std::string output;
    int status;
    bool accepted;
  };
  // Our token in capitals; refusing it shows that the token comparison keeps letter case.
  const std::string other_case = "vorn-diff-viewer://BRANCH-TOKEN-0123456789/viewer/index.html";
  // Only the exact viewer URL with status 0 passes, allowing surrounding whitespace. A query, a
  // fragment, percent-encoding, a doubled slash, an unlisted page or a longer token are each
  // refused.
  const Case kCases[] = {
      {viewer("/viewer/index.html"), 0, true},
      {"\t " + viewer("/viewer/index.html") + "\r\n  ", 0, true},
      {viewer("/viewer/index.html"), 1, false},
      {"vorn-diff-viewer://another-token-0123456789/viewer/index.html", 0, false},
      {other_case, 0, false},
      {viewer("x/viewer/index.html"), 0, false},  // a longer token beginning with ours
      {viewer("/viewer/index.html?tab=1"), 0, false},
      {viewer("/viewer/index.html#top"), 0, false},
      {viewer("/viewer/%69ndex.html"), 0, false},
      {viewer("/viewer//index.html"), 0, false},
      {viewer("/viewer/other.html"), 0, false},  // not listed in the manifest
      {"https://example.invalid/", 0, false},
  };
  for (const Case& c : kCases) {
    tool_.answer(c.output, c.status);
    auto changed = change(change_request());
    EXPECT_EQ(static_cast<bool>(changed), c.accepted) << c.output;
    // The answer is the trimmed URL, so the second case also yields the bare viewer URL.
    if (changed) {
      EXPECT_EQ(changed->url, viewer("/viewer/index.html"));
    }
  }
}

}  // namespace
}  // namespace vorn
