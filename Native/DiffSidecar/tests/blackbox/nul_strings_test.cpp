// Strings holding U+0000 where the sidecar would use them as a path or as an argument of a child
// process, through the real program: such a string names nothing. Canonicalizing it fails, its
// status cannot be read, and no child is started with it, so nothing is done with the part
// before the NUL.
#include <gtest/gtest.h>

#include <string>

#include "hostile_root_fixture.h"

namespace vorn::blackbox {
namespace {

using NulStringTest = HostileRootTest;

TEST_F(NulStringTest, RefusedWhereUsedAsPathOrArgument) {
  const std::string nul(1, '\0');
  struct Case {
    const char* what;
    std::string allowed_root;  // the grant's one allowed root
    std::string request;
    std::string answer;
  };
  const Case kCases[] = {
      {"allowed root cut at the NUL would be the repository", repo_.path() + nul + "/no/such/dir",
       open_staged(repo_.path()), "notAllowed"},
      {"request repository root", repo_.path(), open_staged(repo_.path() + nul + "/../../etc"),
       "notAllowed"},
      {"branch list repository root", repo_.path(), branch_list(repo_.path() + nul + "zzz"),
       "branchListFailed"},
      {"branch list selected base", repo_.path(), branch_list(repo_.path(), "main" + nul + "x"),
       "branchListFailed"},
      {"base ref of a branch diff", repo_.path(), open_branch("main" + nul + "junk"),
       "sessionOpenFailed"},
      {"base ref of a branch change", repo_.path(), branch_change("main" + nul + "x"),
       "branchChangeFailed"},
  };
  for (const Case& c : kCases) {
    SCOPED_TRACE(c.what);
    test::TempDirectory dir;
    lay_out(dir, false);
    dir.write(".branch-session-g.json", std::string(R"({"token":")") + kToken +
                                            R"(","groupID":"g","allowedRepoRoots":[)" +
                                            json_text(c.allowed_root) + "]}");
    EXPECT_EQ(exchange(dir, c.request), c.answer);
    EXPECT_EQ(tool_runs(), "") << "the host tool was started";
  }
}

TEST_F(NulStringTest, SuggestedBaseHoldingANulStartsNoGit) {
  test::TempDirectory dir;
  lay_out(dir);
  tools_.write("refs.json", R"({"groups":[{"id":"suggested","label":"S","rows":[)"
                            R"({"ref":"main\u0000junk","label":"main"}]}]})");
  EXPECT_EQ(exchange(dir, open_branch(std::nullopt)), "sessionOpenFailed");
  // The tool itself was asked with whole arguments.
  EXPECT_EQ(tool_runs(),
            "__diff-viewer-refs\n--repo\n" + repo_.path() + "\n--suggested-only\n----\n");
  // Cut at the NUL, the base would have named an existing branch and the open would succeed.
  tools_.write("refs.json", R"({"groups":[{"id":"suggested","label":"S","rows":[)"
                            R"({"ref":"main","label":"main"}]}]})");
  EXPECT_EQ(exchange(dir, open_branch(std::nullopt)), "sessionOpened");
}

TEST_F(NulStringTest, ManifestFilePathHoldingANulHasNoByteLength) {
  test::TempDirectory dir;
  lay_out(dir);
  dir.write("a.patch", "diff\n");
  write_manifest(
      dir, {{"/a.patch", dir.path("a.patch") + std::string(1, '\0') + ".gone", "text/x-diff", {}},
            {"/b.patch", dir.path("a.patch"), "text/x-diff", {}}});
  SidecarProcess sidecar({"rpc", "--root", dir.path(), "--vorn", tool_});
  sidecar.write_stdin(open_patch("/a.patch"));
  sidecar.close_stdin();
  ProcessOutcome outcome = sidecar.wait_within(kHangBound);
  EXPECT_NE(outcome.out.find(R"("byteLength":null)"), std::string::npos) << outcome.out;
  // The same file named without the NUL has its size.
  outcome = run_sidecar({"rpc", "--root", dir.path(), "--vorn", tool_}, open_patch("/b.patch"));
  EXPECT_NE(outcome.out.find(R"("byteLength":5)"), std::string::npos) << outcome.out;
}

}  // namespace
}  // namespace vorn::blackbox
