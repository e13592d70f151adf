// sessionClose through the built program: the response line, and the files the close leaves.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>

#include "sidecar_process.h"
#include "support/temp_directory.h"

namespace vorn {
namespace {

// The token that both the branch-session grant and the owner record carry, so a close request
// presenting it is authorized for session kId.
constexpr const char* kToken = "blackbox-token-0123456789";
constexpr const char* kId = "6a0c9b1e-2f3d-4e5a-8b7c-9d0e1f2a3b4c";

class SessionCloseBlackboxTest : public testing::Test {
 protected:
  // Lays out one open session: a grant for the token, the session's patch, a temp index naming
  // that patch, and an owner record tying the session id to the token. The manifest is left to
  // each test.
  SessionCloseBlackboxTest() {
    ::chmod(dir_.path().c_str(), 0700);
    patch_ = "diff-session-" + std::string(kId) + ".patch";
    owner_ = ".diff-session-owners/diff-session-" + std::string(kId) + ".owner.json";
    dir_.write(".branch-session-g.json",
               std::string(R"({"token":")") + kToken + R"(","groupID":"g","allowedRepoRoots":[]})");
    dir_.write(patch_, "diff --git a/x b/x\n");
    // The temp index holds the patch's file name; a successful close empties it.
    dir_.write(".diff-session-temp-index", patch_);
    std::filesystem::create_directory(dir_.path(".diff-session-owners"));
    dir_.write(owner_, std::string(R"({"sessionId":")") + kId + R"(","capabilityToken":")" +
                           kToken + R"("})");
  }

  std::string request(const std::string& token) const {
    return std::string(R"({"id":"close-1","version":1,"method":"sessionClose","params":)") +
           R"({"sessionId":")" + kId + R"(","capabilityToken":")" + token + R"("}})";
  }
  blackbox::ProcessOutcome run(const std::string& request) const {
    return blackbox::run_sidecar({"rpc", "--root", dir_.path(), "--vorn", "/bin/false"}, request);
  }
  std::string manifest_name() const { return std::string(".manifest-") + kToken + ".json"; }
  // One manifest entry in the shape the sidecar itself writes back.
  std::string entry(const std::string& request_path, const std::string& file_path) const {
    return R"({"request_path":")" + request_path + R"(","file_path":")" + file_path +
           R"(","mime_type":"text/x-diff","remote_url":null})";
  }

  test::TempDirectory dir_;
  std::string patch_;
  std::string owner_;
};

TEST_F(SessionCloseBlackboxTest, ClosesTheSession) {
  // Two entries: "/keep.patch" belongs to no session and must survive, the other is the session's
  // patch under its request path "/<patch_>".
  dir_.write(manifest_name(), std::string(R"({"token":")") + kToken + R"(","files":[)" +
                                  entry("/keep.patch", "/k") + "," +
                                  entry("/" + patch_, dir_.path(patch_)) + "]}");

  auto outcome = run(request(kToken));

  EXPECT_EQ(outcome.out,
            R"({"id":"close-1","version":1,"result":{"type":"sessionClosed"},"error":null})"
            "\n");
  EXPECT_EQ(outcome.err, "");
  EXPECT_EQ(outcome.exit_status, 0);
  // The close rewrites the manifest with two-space indentation and drops only the session's entry.
  EXPECT_EQ(dir_.read(manifest_name()), std::string("{\n  \"token\": \"") + kToken +
                                            "\",\n  \"files\": [\n    {\n"
                                            "      \"request_path\": \"/keep.patch\",\n"
                                            "      \"file_path\": \"/k\",\n"
                                            "      \"mime_type\": \"text/x-diff\",\n"
                                            "      \"remote_url\": null\n    }\n  ]\n}");
  EXPECT_FALSE(dir_.exists(patch_));
  EXPECT_FALSE(dir_.exists(owner_));
  // The index file stays but is left empty.
  EXPECT_EQ(dir_.read(".diff-session-temp-index"), "");
}

TEST_F(SessionCloseBlackboxTest, RefusesATokenThatNoBranchSessionHolds) {
  // This token appears in no branch-session file, so the request must be refused.
  auto outcome = run(request("unknown-token-0123456789"));

  EXPECT_EQ(outcome.out,
            R"({"id":"close-1","version":1,"result":null,"error":{"code":"notAllowed",)"
            R"("message":"Diff session is not authorized"}})"
            "\n");
  // A refusal is an error response, not a failed process, so the exit status stays 0.
  EXPECT_EQ(outcome.exit_status, 0);
  EXPECT_TRUE(dir_.exists(patch_));
  // No lock file for the unknown token's manifest appears, so the refusal comes before any
  // manifest locking.
  EXPECT_FALSE(dir_.exists(".manifest-unknown-token-0123456789.lock"));
}

}  // namespace
}  // namespace vorn
