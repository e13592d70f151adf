// branchList and branchChange through the built program with a fake host tool: the exact
// response line and the tool's command line.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "sidecar_process.h"
#include "support/temp_directory.h"

namespace vorn {
namespace {

// The token ties the session file, the manifest and each request together, and the tests expect it
// back among the tool's arguments and inside the navigation URLs.
constexpr const char* kToken = "blackbox-token-0123456789";

// Two directories: dir_ is the diff root the sidecar is given, and work_ holds the repository, the
// fake tool and the files the tool reads and writes.
class BranchCommandsBlackboxTest : public testing::Test {
 protected:
  BranchCommandsBlackboxTest() {
    ::chmod(dir_.path().c_str(), 0700);
    std::filesystem::create_directory(work_.path("repo"));
    repo_ = work_.path("repo");
    // The tool records its arguments one per line and prints the canned answer.
    work_.write("tool",
                "#!/bin/sh\n"
                "printf '%s\\n' \"$@\" > '" +
                    work_.path("argv") +
                    "'\n"
                    "cat '" +
                    work_.path("stdout") + "'\n");
    ::chmod(work_.path("tool").c_str(), 0755);
    // The branch session of group grp-1 names the token and allows the repository that every
    // request uses as its repoRoot.
    dir_.write(".branch-session-grp-1.json", std::string(R"({"token":")") + kToken +
                                                 R"(","groupID":"grp-1","allowedRepoRoots":[")" +
                                                 repo_ + R"("]})");
    // The manifest lists /viewer/index.html, which is the request path in the URLs the change
    // tests make the tool print.
    dir_.write(std::string(".manifest-") + kToken + ".json",
               std::string(R"({"token":")") + kToken +
                   R"(","files":[{"request_path":"/viewer/index.html","file_path":"",)"
                   R"("mime_type":"text/html"}]})");
  }

  // Every request has id b-1 and version 1, and every expected response line echoes both.
  blackbox::ProcessOutcome run(const std::string& method, const std::string& params) {
    return blackbox::run_sidecar(
        {"rpc", "--root", dir_.path(), "--vorn", work_.path("tool")},
        R"({"id":"b-1","version":1,"method":")" + method + R"(","params":)" + params + "}");
  }

  test::TempDirectory dir_;
  test::TempDirectory work_;
  std::string repo_;
};

// The tool's rows are arrays, and the answer turns each into an object whose null slots are
// dropped: ["main","main",null,null,"high",true,null] becomes ref main, label main, confidence
// high, current true.
TEST_F(BranchCommandsBlackboxTest, ListAnswersTheToolsGroups) {
  work_.write("stdout", R"({"groups":[{"id":"recent","label":"Recent","rows":[)"
                        R"(["main","main",null,null,"high",true,null]]}]})"
                        "\n");

  auto outcome =
      run("branchList", std::string(R"({"repoRoot":")") + repo_ + R"(","capabilityToken":")" +
                            kToken + R"(","selectedBase":""})");

  EXPECT_EQ(outcome.out, R"({"id":"b-1","version":1,"result":{"type":"branches","value":)"
                         R"({"groups":[{"id":"recent","label":"Recent","rows":[{"ref":"main",)"
                         R"("label":"main","confidence":"high","current":true}]}]}},"error":null})"
                         "\n");
  EXPECT_EQ(outcome.exit_status, 0);
  // An empty selectedBase still reaches the tool as an empty argument after --base, which is why
  // the text ends in two newlines.
  EXPECT_EQ(work_.read("argv"),
            "__diff-viewer-refs\n--repo\n" + repo_ + "\n--token\n" + kToken + "\n--base\n\n");
}

// Output that is not JSON gives a branchListFailed error, but the exit status stays 0: the failure
// is reported in the response, not in how the process ends.
TEST_F(BranchCommandsBlackboxTest, ListFailureIsBranchListFailed) {
  work_.write("stdout", "not json\n");

  auto outcome = run("branchList", std::string(R"({"repoRoot":")") + repo_ +
                                       R"(","capabilityToken":")" + kToken + R"("})");

  EXPECT_EQ(outcome.out, R"({"id":"b-1","version":1,"result":null,"error":)"
                         R"({"code":"branchListFailed","message":"Could not load branches"}})"
                         "\n");
  EXPECT_EQ(outcome.exit_status, 0);
}

// The tool prints the URL followed by a line of only spaces, and the answer carries the URL with
// that trailing whitespace trimmed.
TEST_F(BranchCommandsBlackboxTest, ChangeAnswersTheTrimmedUrl) {
  const std::string url = std::string("vorn-diff-viewer://") + kToken + "/viewer/index.html";
  work_.write("stdout", url + "\n  \n");

  auto outcome = run("branchChange", std::string(R"({"groupId":"grp-1","repoRoot":")") + repo_ +
                                         R"(","baseRef":"origin/main","capabilityToken":")" +
                                         kToken + R"("})");

  EXPECT_EQ(outcome.out, R"({"id":"b-1","version":1,"result":{"type":"navigation","value":)"
                         R"({"url":")" +
                             url +
                             R"("}},"error":null})"
                             "\n");
  EXPECT_EQ(outcome.exit_status, 0);
  // branchChange passes its arguments in a different order than branchList: group, repo, base,
  // then token.
  EXPECT_EQ(work_.read("argv"), "__diff-viewer-branch\n--group\ngrp-1\n--repo\n" + repo_ +
                                    "\n--base\norigin/main\n--token\n" + kToken + "\n");
}

// The same URL with a query string "?x" is refused, and the refusal shows as branchChangeFailed.
TEST_F(BranchCommandsBlackboxTest, ChangeFailureIsBranchChangeFailed) {
  work_.write("stdout", std::string("vorn-diff-viewer://") + kToken + "/viewer/index.html?x\n");

  auto outcome =
      run("branchChange", std::string(R"({"groupId":"grp-1","repoRoot":")") + repo_ +
                              R"(","baseRef":"main","capabilityToken":")" + kToken + R"("})");

  EXPECT_EQ(outcome.out, R"({"id":"b-1","version":1,"result":null,"error":)"
                         R"({"code":"branchChangeFailed","message":"Could not change diff base"}})"
                         "\n");
  EXPECT_EQ(outcome.exit_status, 0);
}

// The group-id rule takes its character properties from the ICU linked into the program: letters
// and numbers of any script pass, other symbols are refused before the tool runs.
TEST_F(BranchCommandsBlackboxTest, ChangeJudgesGroupIdsByUnicodeProperties) {
  struct Row {
    const char* group_id;
    bool allowed;
  };
  // Japanese letters pass, and so do a Roman numeral and Arabic-Indic digits joined by a hyphen;
  // the euro sign and the underscore are refused.
  const Row rows[] = {{"日本語", true}, {"Ⅻ-٣٤", true}, {"a€b", false}, {"a_b", false}};
  const std::string url = std::string("vorn-diff-viewer://") + kToken + "/viewer/index.html";
  work_.write("stdout", url + "\n");
  for (const Row& row : rows) {
    const std::string group_id = row.group_id;
    // Each group gets its own session file, so a refusal can only come from the group-id rule.
    dir_.write(".branch-session-" + group_id + ".json",
               std::string(R"({"token":")") + kToken + R"(","groupID":")" + group_id +
                   R"(","allowedRepoRoots":[")" + repo_ + R"("]})");
    // The argv file is removed before each run, so whether it exists afterwards shows whether the
    // tool ran for this row.
    std::filesystem::remove(work_.path("argv"));

    auto outcome =
        run("branchChange", R"({"groupId":")" + group_id + R"(","repoRoot":")" + repo_ +
                                R"(","baseRef":"main","capabilityToken":")" + kToken + R"("})");

    const std::string answer =
        row.allowed ? R"("result":{"type":"navigation")" : R"("code":"branchChangeFailed")";
    EXPECT_NE(outcome.out.find(answer), std::string::npos) << group_id << ": " << outcome.out;
    EXPECT_EQ(std::filesystem::exists(work_.path("argv")), row.allowed) << group_id;
  }
}

}  // namespace
}  // namespace vorn
